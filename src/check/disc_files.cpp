/*
 * Gives one interface to the files of a disc with two implementations: one goes through
 * std::filesystem, the other parses the UDF structures of an image and reads contents by byte
 * offset. The folder side resolves its path afresh for every query. The image side parses in its
 * constructor: the volume descriptors give the partitions, these lead to the root directory, and a
 * recursive walk fills a map from lower-case path to file entry. Later queries look up that map,
 * and reads follow the extents stored in it. Contents leave both through a sink callback that can
 * stop the reading early.
 */
#include "check/disc_files.h"

#include "common/bytes.h"
#include "common/error.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

namespace velmora::check {

namespace fs = std::filesystem;

namespace {

// A multiple of 192, so a full piece that starts on a 192-byte unit also ends on one. Sinks cannot
// count on that, because an image read also ends a piece wherever an extent ends.
constexpr size_t kPiece = 192 * 4096; // bytes handed to a reader at a time

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 0x7F can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Empty parts are dropped: "BDMV//STREAM/" gives BDMV and STREAM, and an empty path gives no
// parts, which both implementations take as the root when listing.
std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        // After the last slash find returns npos. Capping it at the length ends the last name
        // there and puts `at` past the end, which stops the loop.
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

class FolderFiles : public DiscFiles {
public:
    explicit FolderFiles(fs::path root) : root_(std::move(root)) {}

    std::vector<std::string> list(const std::string& folder) const override
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error code a missing folder yields an end iterator instead of an exception, so
        // the list stays empty.
        for (const fs::directory_entry& e : fs::directory_iterator(resolve(folder), ec))
            if (e.is_regular_file(ec))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool is_folder(const std::string& path) const override
    {
        std::error_code ec;
        return fs::is_directory(resolve(path), ec);
    }
    int64_t size(const std::string& path) const override
    {
        std::error_code ec;
        const uint64_t n = fs::file_size(resolve(path), ec);
        // On failure file_size returns the largest value of its type, so the error code has to
        // decide, not the number.
        return ec ? -1 : int64_t(n);
    }
    void read(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink) const override
    {
        std::ifstream in(resolve(path), std::ios::binary);
        if (!in)
            throw Error("cannot read " + path);
        std::vector<uint8_t> piece(kPiece);
        for (;;) {
            in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
            const size_t got = size_t(in.gcount());
            // The order of the tests matters: an empty read is never handed on, so an empty file
            // does not call the sink at all, while a short last piece is handed on before it ends
            // the loop.
            if (got == 0 || !sink(piece.data(), got) || got < piece.size())
                break;
        }
    }
    uint64_t total_bytes() const override
    {
        uint64_t total = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                total += it->file_size(ec);
        return total;
    }

private:
    // Each name matched without regard to case.
    fs::path resolve(const std::string& path) const
    {
        fs::path p = root_;
        for (const std::string& part : split(path)) {
            std::error_code ec;
            fs::path next = p / part;
            // The exact name is tried first, so a folder is scanned only when that fails, and an
            // exact match wins over one that differs in case. When nothing matches, the requested
            // name stays in the path and the caller's own file operation reports it as missing.
            if (!fs::exists(next, ec))
                for (const fs::directory_entry& e : fs::directory_iterator(p, ec))
                    if (same_name(e.path().filename().string(), part)) {
                        next = e.path();
                        break;
                    }
            p = next;
        }
        return p;
    }

    fs::path root_;
};

// ---- UDF ----

constexpr uint32_t kSector = 2048;

using bytes::le16;
using bytes::le32;
using bytes::le64;

// A run of bytes of a file on the image.
struct Extent {
    uint64_t offset; // in the image
    uint64_t length;
    bool recorded; // false: reads as zeros
};

// Holds where a file's bytes lie: either in `extents` or, when is_embedded is set, in `embedded`.
// `length` bounds both, since the extents may cover more than the file uses.
struct UdfFile {
    bool directory = false;
    uint64_t length = 0;
    std::vector<Extent> extents;
    std::vector<uint8_t> embedded; // data kept in the file entry itself
    bool is_embedded = false;
};

class UdfFiles : public DiscFiles {
public:
    explicit UdfFiles(const fs::path& image) : in_(image, std::ios::binary), name_(image.filename().string())
    {
        if (!in_)
            throw Error("cannot read " + image.string());
        // Must come first: read_block needs the partitions and the file set location that this
        // call stores.
        read_volume();
        // The file set descriptor: the root directory.
        const std::vector<uint8_t> fsd = read_block(fsd_partition_, fsd_block_);
        if (le16(fsd.data()) != 256)
            throw Error("no file set descriptor");
        // At 400 stands a long allocation descriptor for the root directory: four bytes of length,
        // then the block number at +4 and the partition reference at +8. The volume descriptor and
        // the directory records use the same layout.
        root_ = read_entry(le16(fsd.data() + 400 + 8), le32(fsd.data() + 400 + 4));
        index("", root_, 0);
    }

    std::vector<std::string> list(const std::string& folder) const override
    {
        std::vector<std::string> names;
        // For "BDMV/PLAYLIST" the prefix is "bdmv/playlist/". A key with another slash after the
        // prefix lies in a deeper folder and is left out; the empty prefix of the root selects the
        // top-level names.
        const std::string prefix = key(folder) + (folder.empty() ? "" : "/");
        for (const auto& [path, entry] : files_)
            if (!entry.file.directory && path.compare(0, prefix.size(), prefix) == 0 &&
                path.find('/', prefix.size()) == std::string::npos)
                names.push_back(entry.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    bool is_folder(const std::string& path) const override
    {
        const auto it = files_.find(key(path));
        return it != files_.end() && it->second.file.directory;
    }
    int64_t size(const std::string& path) const override
    {
        const auto it = files_.find(key(path));
        return it == files_.end() || it->second.file.directory ? -1 : int64_t(it->second.file.length);
    }
    void read(const std::string& path, const std::function<bool(const uint8_t*, size_t)>& sink) const override
    {
        const auto it = files_.find(key(path));
        if (it == files_.end())
            throw Error("cannot read " + path);
        read_file(it->second.file, sink);
    }
    // The size of the image file itself, not a sum over files_; it is 0 until set_size has been
    // called.
    uint64_t total_bytes() const override { return image_bytes_; }

    void set_size(uint64_t bytes) { image_bytes_ = bytes; }

private:
    struct Entry {
        std::string name; // as on the disc
        UdfFile file;
    };
    // Block addresses refer to a partition by its position in partitions_, not by `number`, so the
    // maps must stay in the order of the volume descriptor.
    struct Partition {
        bool metadata = false;
        uint16_t number = 0;   // partition number of a physical map
        uint32_t start = 0;    // physical: first sector
        UdfFile metadata_file; // metadata: its content
    };

    // Builds the form used for the keys of files_, so "/BDMV//Index.bdmv" becomes
    // "bdmv/index.bdmv". Both inserts and lookups must go through it.
    static std::string key(const std::string& path)
    {
        std::string k;
        for (const std::string& part : split(path)) {
            if (!k.empty())
                k += '/';
            for (char ch : part)
                k += char(std::tolower(static_cast<unsigned char>(ch)));
        }
        return k;
    }

    std::vector<uint8_t> read_sector(uint64_t sector) const
    {
        std::vector<uint8_t> b(kSector);
        // A read that ran past the end leaves the stream failed, and a seek would then do nothing
        // until the state is cleared.
        in_.clear();
        in_.seekg(std::streamoff(sector * kSector));
        in_.read(reinterpret_cast<char*>(b.data()), kSector);
        if (size_t(in_.gcount()) != kSector)
            throw Error("the image ends inside its file system");
        return b;
    }

    void read_volume()
    {
        const std::vector<uint8_t> avdp = read_sector(256);
        if (le16(avdp.data()) != 2)
            throw Error("not a UDF image");
        const uint32_t vds_length = le32(avdp.data() + 16), vds_at = le32(avdp.data() + 20);
        std::map<uint16_t, uint32_t> partition_starts;
        std::vector<uint8_t> lvd;
        // Walks the descriptor sequence, one per sector, up to the terminator (tag 8) and at most
        // 64 sectors, however long the sequence claims to be. A later logical volume descriptor,
        // or a later partition descriptor with the same number, replaces the earlier one.
        for (uint32_t k = 0; k < vds_length / kSector && k < 64; ++k) {
            const std::vector<uint8_t> d = read_sector(uint64_t(vds_at) + k);
            const uint16_t tag = le16(d.data());
            if (tag == 5)
                partition_starts[le16(d.data() + 22)] = le32(d.data() + 188);
            else if (tag == 6)
                lvd = d;
            else if (tag == 8)
                break;
        }
        if (lvd.empty() || partition_starts.empty())
            throw Error("no logical volume or partition descriptor");
        if (le32(lvd.data() + 212) != kSector)
            throw Error("a logical block size other than 2048");
        fsd_block_ = le32(lvd.data() + 248 + 4);
        fsd_partition_ = le16(lvd.data() + 248 + 8);
        const uint32_t maps = le32(lvd.data() + 268);
        size_t at = 440;
        for (uint32_t m = 0; m < maps && at + 2 <= lvd.size(); ++m) {
            const uint8_t type = lvd[at], length = lvd[at + 1];
            if (length == 0 || at + length > lvd.size())
                throw Error("a damaged partition map");
            Partition p;
            if (type == 1) {
                p.number = le16(lvd.data() + at + 4);
                p.start = partition_starts.count(p.number) ? partition_starts[p.number] : 0;
            } else if (type == 2 && std::memcmp(lvd.data() + at + 5, "*UDF Metadata Partition", 23) == 0) {
                p.metadata = true;
                p.number = le16(lvd.data() + at + 38);
                p.start = le32(lvd.data() + at + 40); // the metadata file's entry, for now
            } else {
                throw Error("a partition map this reader does not know");
            }
            partitions_.push_back(std::move(p));
            at += length;
        }
        // The metadata partition's blocks are those of the metadata file,
        // which lies in the physical partition of the same number.
        for (size_t k = 0; k < partitions_.size(); ++k) {
            if (!partitions_[k].metadata)
                continue;
            for (size_t j = 0; j < partitions_.size(); ++j)
                if (!partitions_[j].metadata && partitions_[j].number == partitions_[k].number) {
                    // Needs the first loop to be complete: read_entry finds its block through
                    // physical partition j, which may be listed after the metadata map.
                    partitions_[k].metadata_file = read_entry(uint16_t(j), partitions_[k].start);
                    break;
                }
            if (partitions_[k].metadata_file.extents.empty())
                throw Error("no metadata file");
        }
    }

    // The image offset of a logical block of a partition.
    uint64_t block_offset(uint16_t partition, uint32_t block) const
    {
        if (partition >= partitions_.size())
            throw Error("a block of a partition that does not exist");
        const Partition& p = partitions_[partition];
        if (!p.metadata)
            return (uint64_t(p.start) + block) * kSector;
        uint64_t at = uint64_t(block) * kSector;
        for (const Extent& e : p.metadata_file.extents) {
            if (at < e.length)
                return e.offset + at;
            at -= e.length;
        }
        throw Error("a block past the end of the metadata file");
    }

    std::vector<uint8_t> read_block(uint16_t partition, uint32_t block) const
    {
        const uint64_t offset = block_offset(partition, block);
        // Metadata extents whose lengths are not whole sectors could place a block between
        // sectors, which read_sector cannot address.
        if (offset % kSector)
            throw Error("a misaligned block");
        return read_sector(offset / kSector);
    }

    // A file entry (261) or extended file entry (266) and its allocation.
    UdfFile read_entry(uint16_t partition, uint32_t block) const
    {
        const std::vector<uint8_t> e = read_block(partition, block);
        const uint16_t tag = le16(e.data());
        if (tag != 261 && tag != 266)
            throw Error("a damaged file entry");
        UdfFile f;
        f.directory = e[16 + 11] == 4;
        const uint32_t ad_type = le16(e.data() + 16 + 18) & 7;
        f.length = le64(e.data() + 56);
        // The two kinds of entry differ here only in where the lengths of the extended attributes
        // and of the allocation area stand. The allocation area follows the attributes, and both
        // must fit in this one block.
        const size_t ea = tag == 261 ? 168 : 208;
        const uint32_t l_ea = le32(e.data() + ea), l_ad = le32(e.data() + ea + 4);
        const size_t ads = ea + 8 + l_ea;
        if (ads + l_ad > e.size())
            throw Error("a damaged file entry");
        if (ad_type == 3) {
            f.is_embedded = true;
            f.embedded.assign(e.begin() + std::ptrdiff_t(ads), e.begin() + std::ptrdiff_t(ads + l_ad));
            return f;
        }
        const size_t step = ad_type == 0 ? 8 : ad_type == 1 ? 16 : 0;
        if (step == 0)
            throw Error("an allocation this reader does not know");
        for (size_t at = ads; at + step <= ads + l_ad; at += step) {
            // The top two bits tell the kind and the low 30 the length: 0x40000800 is kind 1 with
            // 2048 bytes, which has no recorded data and reads as zeros. A zero length ends the
            // list.
            const uint32_t word = le32(e.data() + at);
            const uint32_t length = word & 0x3FFFFFFF, kind = word >> 30;
            if (length == 0)
                break;
            if (kind == 3)
                throw Error("a continued allocation this reader does not follow");
            const uint32_t where = le32(e.data() + at + 4);
            // Short descriptors (8 bytes) carry no partition and mean the one the entry lies in;
            // long ones (16 bytes) name their own.
            const uint16_t in = ad_type == 0 ? partition : le16(e.data() + at + 8);
            f.extents.push_back(Extent{kind == 0 ? block_offset(in, where) : 0, length, kind == 0});
        }
        return f;
    }

    void read_file(const UdfFile& f, const std::function<bool(const uint8_t*, size_t)>& sink) const
    {
        if (f.is_embedded) {
            sink(f.embedded.data(), std::min<size_t>(f.embedded.size(), f.length));
            return;
        }
        uint64_t left = f.length;
        std::vector<uint8_t> piece(kPiece);
        for (const Extent& e : f.extents) {
            // The last extent may be longer than the rest of the file: 3000 bytes in a 4096-byte
            // extent hand on 3000.
            uint64_t n = std::min(e.length, left);
            left -= n;
            if (e.recorded) {
                in_.clear();
                // One seek serves the whole extent, as the reads below run on from each other. A
                // sink must therefore not read from this same object, which would move the
                // position.
                in_.seekg(std::streamoff(e.offset));
            }
            while (n > 0) {
                const size_t take = size_t(std::min<uint64_t>(n, piece.size()));
                if (e.recorded) {
                    in_.read(reinterpret_cast<char*>(piece.data()), std::streamsize(take));
                    if (size_t(in_.gcount()) != take)
                        throw Error("the image ends inside a file");
                } else {
                    std::fill(piece.begin(), piece.begin() + std::ptrdiff_t(take), 0);
                }
                if (!sink(piece.data(), take))
                    return;
                n -= take;
            }
        }
    }

    // Every file and folder under a directory, by its lower-case path.
    void index(const std::string& path, const UdfFile& dir, int depth)
    {
        if (depth > 16)
            throw Error("folders nested too deep");
        std::vector<uint8_t> data;
        // The directory is gathered whole before parsing, because a record may cross two pieces
        // and because read_entry below moves the shared stream position.
        read_file(dir, [&](const uint8_t* p, size_t n) {
            data.insert(data.end(), p, p + n);
            return data.size() < (64u << 20);
        });
        size_t at = 0;
        while (at + 38 <= data.size()) {
            const uint8_t* fid = data.data() + at;
            if (le16(fid) != 257)
                break;
            const uint8_t flags = fid[18], l_fi = fid[19];
            const uint16_t l_iu = le16(fid + 36);
            // Records are padded to four bytes: 38 fixed bytes and a name of 9 make 47, rounded up
            // to 48.
            const size_t length = (38 + size_t(l_iu) + l_fi + 3) & ~size_t(3);
            if (at + length > data.size())
                break;
            // Skips deleted entries (0x04) and the link to the parent (0x08); following that link
            // would lead the recursion back up the tree.
            if (!(flags & 0x08) && !(flags & 0x04) && l_fi > 0) {
                // The name: compression 8 (one byte a character) or 16 (UTF-16BE).
                const uint8_t* id = fid + 38 + l_iu;
                std::string name;
                if (id[0] == 8) {
                    name.assign(reinterpret_cast<const char*>(id + 1), size_t(l_fi - 1));
                } else if (id[0] == 16) {
                    for (size_t i = 1; i + 1 < l_fi; i += 2)
                        name += id[i] == 0 && id[i + 1] < 0x80 ? char(id[i + 1]) : '?';
                }
                UdfFile child = read_entry(le16(fid + 20 + 8), le32(fid + 20 + 4));
                const std::string child_path = path.empty() ? name : path + "/" + name;
                const bool directory = child.directory;
                files_[key(child_path)] = Entry{name, std::move(child)};
                // The nested call inserts into files_ while it holds a reference to this entry,
                // which works because std::map inserts leave references valid.
                if (directory)
                    index(child_path, files_[key(child_path)].file, depth + 1);
            }
            at += length;
        }
    }

    // Mutable because the const read methods seek and read on it; they all share its one position.
    mutable std::ifstream in_;
    std::string name_;
    uint64_t image_bytes_ = 0;
    std::vector<Partition> partitions_;
    uint32_t fsd_block_ = 0;
    uint16_t fsd_partition_ = 0;
    UdfFile root_;
    std::map<std::string, Entry> files_;
};

} // namespace

std::vector<uint8_t> DiscFiles::read_all(const std::string& path) const
{
    std::vector<uint8_t> bytes;
    read(path, [&](const uint8_t* p, size_t n) {
        // The piece that reaches 64 MiB is still kept whole, and the reading then stops without an
        // error.
        bytes.insert(bytes.end(), p, p + n);
        return bytes.size() < (64u << 20); // a database file is far smaller
    });
    return bytes;
}

std::unique_ptr<DiscFiles> open_folder(const fs::path& folder)
{
    std::error_code ec;
    // The inner BDMV is looked for first, so a disc root that is itself named BDMV stays the root.
    // A bare relative "BDMV" has an empty parent, which becomes ".".
    if (!fs::is_directory(folder / "BDMV", ec) && folder.filename() == "BDMV")
        return std::make_unique<FolderFiles>(folder.parent_path().empty() ? fs::path(".") : folder.parent_path());
    return std::make_unique<FolderFiles>(folder);
}

std::unique_ptr<DiscFiles> open_udf_image(const fs::path& image)
{
    auto files = std::make_unique<UdfFiles>(image);
    std::error_code ec;
    files->set_size(fs::file_size(image, ec));
    return files;
}

} // namespace velmora::check
