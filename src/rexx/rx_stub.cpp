// Placeholder so the library builds before the binding lands.
