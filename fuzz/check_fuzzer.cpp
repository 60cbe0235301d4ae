// The disc check's readers over any bytes: the first byte picks the playlist
// reader, the clip information reader or the stream-file pass (a video and an
// AC-3 PID followed).

#include "check/bd_database.h"
#include "check/disc_files.h"
#include "check/stream_scan.h"
#include "common/error.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace velmora;

// One stream file held in memory, handed out in pieces of odd sizes.
class MemoryDisc : public check::DiscFiles {
public:
    MemoryDisc(const uint8_t* d, size_t n) : data_(d), size_(n) {}
    std::vector<std::string> list(const std::string&) const override { return {"00000.m2ts"}; }
    bool is_folder(const std::string&) const override { return true; }
    int64_t size(const std::string&) const override { return int64_t(size_); }
    void read(const std::string&, const std::function<bool(const uint8_t*, size_t)>& sink) const override
    {
        for (size_t at = 0; at < size_;) {
            const size_t n = std::min<size_t>(size_ - at, 1000);
            if (!sink(data_ + at, n))
                return;
            at += n;
        }
    }
    uint64_t total_bytes() const override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        switch (data[0] % 3) {
        case 0: check::read_mpls(bytes); break;
        case 1: check::read_clpi(bytes); break;
        default:
            check::scan_stream(MemoryDisc(bytes.data(), bytes.size()), "00000.m2ts",
                               {0x1011, 0x1B, {{0x1100, 0x81}, {0x1101, 0x84}, {0x1102, 0x82}}, {0x1200}});
            break;
        }
    } catch (const Error&) {
    }
    return 0;
}
