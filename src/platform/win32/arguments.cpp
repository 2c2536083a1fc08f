// The tool's arguments on Windows, as UTF-8 from the wide command line. A
// file of its own: only the tool links shell32 through it, never the DLL.
#include "platform/platform.h"
#include "platform/win32/win32_support.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace vortlin::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    // Split as the C runtime splits: the same count, or argv as it is.
    if (wide != nullptr && n == argc) {
        for (int i = 1; i < n; ++i) {
            const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string arg(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
            if (bytes <= 0 ||
                ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr) != bytes) {
                args.emplace_back(argv[i]);
                continue;
            }
            arg.pop_back();  // the terminating NUL
            args.push_back(std::move(arg));
        }
    } else {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    }
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

}  // namespace vortlin::platform
