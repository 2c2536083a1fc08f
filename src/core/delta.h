// The delta generator: slides a window of one block size over the desired
// file, finds windows equal to blocks of the old file through the signature
// table (rolling checksum, then MD4), and writes a GDIFF delta of COPY
// commands for them and DATA commands for everything else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "core/file_io.h"
#include "core/gdiff_writer.h"
#include "core/md4.h"
#include "core/signature_table.h"

namespace vortlin {

// Largest desired file a delta is made for (GDIFF's signed 32-bit sizes).
inline constexpr std::uint64_t kMaxDesiredSize = 2147483647u;

// Scans `size` bytes of `data` (size <= kMaxDesiredSize) against `table`
// and hands the decisions to `writer` (whose header must already be
// written), then finishes it; the end command is left to the caller.
// Decisions follow the window walk exactly: at each position the first row
// along the sorted index whose rolling checksum and digest equal the
// window's is the match; a match jumps one block size, a miss one byte;
// over the last block size - 1 bytes the window shrinks to the file's end.
// Returns 0 or the status of the first failed write. Throws std::bad_alloc
// only if its small digest caches cannot grow.
int scan_delta(const SignatureTable& table, const std::uint8_t* data, std::size_t size, GdiffWriter& writer);

// The MD4 of the whole desired file, computed on a second thread that
// follows the reading and then runs beside the scan. Pass it as the
// observer of read_desired_file (or call begin() and progress(size) for
// bytes already in memory); wait() gives the digest once every byte has
// been read, computing it in the caller's thread if no thread could be
// started. Destroying it, or abandon(), stops the thread early.
class DesiredDigest final : public ReadObserver {
public:
    DesiredDigest() = default;
    DesiredDigest(const DesiredDigest&) = delete;
    DesiredDigest& operator=(const DesiredDigest&) = delete;
    ~DesiredDigest() override { abandon(); }

    void begin(const std::uint8_t* data, std::size_t size) noexcept override;
    void progress(std::size_t bytes_read) noexcept override;
    void abandon() noexcept override;
    const Md4Digest& wait();

private:
    void run();
    bool fault_in_ahead(std::size_t avail);

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<std::size_t> available_{0};
    bool inline_ = false;
    bool fault_in_ = true;
    std::uintptr_t fault_in_from_ = 0;
    Md4Digest digest_{};
    std::thread thread_;
};

enum class DeltaError {
    none,
    list_unreadable,    // header fields not integers, block size < 1, count < 0, list too short
    table_no_memory,    // memory for the signature table refused
    desired_open,       // desired file cannot be opened (or is not a regular file)
    desired_rewind,     // seeking the held desired file to its start failed
    desired_premature,  // desired file ended before its size
    desired_read,       // read error on the desired file
    desired_too_large,  // desired file over kMaxDesiredSize bytes
    desired_no_memory,  // memory for the desired file refused
    output_is_desired,  // the output file is the desired file; nothing opened for writing
    output_open,        // output file cannot be opened
    header_write,       // writing the 5 header bytes failed
    write,              // a write of the commands (or the final flush) failed
    output_close,       // writing the end command or closing the output file failed
    no_memory,          // other working memory refused
};

struct DeltaOutcome {
    DeltaError error = DeltaError::none;
    int status = 0;        // errno value for the file errors; 0 otherwise
    Md4Digest digest{};    // MD4 of the whole desired file, when error is none
};

// Makes the delta from the named desired file (read through the held
// handle of read_desired_file) and the signature list (`list_len` bytes,
// never read beyond) into the named output file. Names are used exactly as
// given. The steps and the error that ends each: list -> table -> desired
// file -> output refused if it is the desired file -> output opened ->
// header -> scan and finish (flushed) -> end command and commit. The output
// is opened with OutputFile::open_replacing only after the desired file has
// been read, and is never the desired file: a regular file takes its name
// only when complete, and a failure leaves an earlier file as it was. After a write failure the end command is
// not attempted and the close cannot change the outcome; a failure of the
// end command or of the close on a healthy stream gives output_close.
// The whole-file digest is computed on a second thread while the scan
// runs. Never throws.
DeltaOutcome make_delta(std::string_view desired_name, const std::uint8_t* list, std::size_t list_len,
                        std::string_view output_name, bool quick) noexcept;

}  // namespace vortlin
