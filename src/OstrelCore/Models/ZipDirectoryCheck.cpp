/*
 * Decides whether a zip file is whole by reading its records from the end inward with positioned
 * reads. findEnd locates the end record whose comment reaches exactly to the file's end.
 * readDirectory takes the directory's entry count, offset and size from that record, or from the
 * zip64 record its locator points at. validate then walks each central entry in turn, and
 * readEntry and checkLocal check that the record, its local header and its data lie where the
 * directory allows. Every inconsistency throws std::runtime_error through fail, and offset sums go
 * through add so they do not wrap.
 */
#include "OstrelCore/Models/ZipDirectoryCheck.hpp"

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::ZipDirectoryCheck {
namespace {

// Record signatures and fixed sizes of the zip format (APPNOTE 4.3).
constexpr uint32_t endSignature = 0x06054b50;
constexpr uint32_t zip64EndSignature = 0x06064b50;
constexpr uint32_t zip64LocatorSignature = 0x07064b50;
constexpr uint32_t directorySignature = 0x02014b50;
constexpr uint32_t localSignature = 0x04034b50;
// Fixed lengths of the end record, zip64 end record, zip64 locator, central directory entry and
// local header, before their variable name, extra and comment parts.
constexpr uint64_t endBytes = 22, zip64EndBytes = 56, zip64LocatorBytes = 20, entryBytes = 46, localBytes = 30;
constexpr uint64_t maxCommentBytes = 0xffff;
constexpr uint16_t zip64ExtraId = 0x0001;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("invalid zip archive: " + why); }

// Refuses a sum that would wrap a 64-bit offset, such as an entry offset near UINT64_MAX plus 46.
uint64_t add(uint64_t a, uint64_t b)
{
    if (b > UINT64_MAX - a)
        fail("an offset past any file");
    return a + b;
}

// Little-endian fields of one record; a field outside it is a refusal.
class Record {
public:
    explicit Record(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t size() const { return bytes_.size(); }
    uint64_t field(size_t at, size_t width) const
    {
        // Written as width > size - at so that at + width cannot overflow; an offset equal to the
        // size passes only for width 0.
        if (at > bytes_.size() || width > bytes_.size() - at)
            fail("a record is shorter than its fields");
        uint64_t value = 0;
        // Builds the value from the highest byte down, so the bytes 01 02 give 0x0201.
        for (size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }
    uint16_t u16(size_t at) const { return uint16_t(field(at, 2)); }
    uint32_t u32(size_t at) const { return uint32_t(field(at, 4)); }
    uint64_t u64(size_t at) const { return field(at, 8); }
    std::string_view text(size_t at, size_t length) const
    {
        if (at > bytes_.size() || length > bytes_.size() - at)
            fail("a record is shorter than its fields");
        return std::string_view(bytes_).substr(at, length);
    }

private:
    std::string bytes_;
};

class Archive {
public:
    explicit Archive(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0)
            fail("cannot open " + file.string());
        // The size is taken once: a file that shrinks later makes read fail, and bytes it gains
        // later are never looked at.
        size_ = uint64_t(st.st_size);
    }
    uint64_t size() const { return size_; }

    Record read(uint64_t offset, uint64_t length) const
    {
        // Bounds are checked against the fstat size before allocating, so a field that claims a
        // huge length fails here without allocating it.
        if (offset > size_ || length > size_ - offset)
            fail("a record runs past the end of the file");
        std::string bytes(size_t(length), '\0');
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
            // An interrupted read is retried; a read of zero bytes means the file ended early and
            // is refused like an error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("cannot read the file");
            done += size_t(n);
        }
        return Record(std::move(bytes));
    }

private:
    UniqueFd fd_;
    uint64_t size_ = 0;
};

struct Directory {
    uint64_t entries = 0;
    uint64_t offset = 0;
    // Offset of the end record, or of the zip64 end record when there is one; the directory must
    // end exactly there.
    uint64_t end = 0; // where the record after the directory begins
};

// The end record whose comment runs exactly to the end of the file. A file
// cut anywhere has none there.
uint64_t findEnd(const Archive& zip)
{
    if (zip.size() < endBytes)
        fail("no end record at the end of the file");
    // The end record plus the longest comment a 16-bit length allows, or the whole file when that
    // is shorter.
    const uint64_t from = zip.size() - std::min(zip.size(), endBytes + maxCommentBytes);
    const Record tail = zip.read(from, zip.size() - from);
    // Scans from the last position where an end record fits down to the start, so it takes the
    // last match whose comment length equals the bytes after the record. Example: a 1000-byte file
    // with no comment has its record at 978, where comment length 0 equals 1000 - 978 - 22.
    for (uint64_t at = tail.size() - endBytes + 1; at-- > 0;)
        if (tail.u32(at) == endSignature && tail.u16(at + 20) == tail.size() - at - endBytes)
            return from + at;
    fail("no end record at the end of the file");
}

Directory readDirectory(const Archive& zip)
{
    const uint64_t endAt = findEnd(zip);
    const Record end = zip.read(endAt, endBytes);
    // Classic fields at these offsets: this disk, the directory's disk, entries on this disk,
    // total entries at 10, directory size at 12 and directory offset at 16.
    uint64_t disk = end.u16(4), directoryDisk = end.u16(6), entriesHere = end.u16(8);
    Directory d{end.u16(10), end.u32(16), endAt};
    uint64_t directorySize = end.u32(12);
    // Writers that may exceed the classic fields (PyTorch's always) add a
    // zip64 record, found through the locator just before the end record.
    const bool hasLocator = endAt >= zip64LocatorBytes && zip.read(endAt - zip64LocatorBytes, 4).u32(0) == zip64LocatorSignature;
    if (hasLocator) {
        const uint64_t locatorAt = endAt - zip64LocatorBytes;
        const Record locator = zip.read(locatorAt, zip64LocatorBytes);
        // The locator must name disk 0 for the zip64 record and a total of exactly one disk.
        if (locator.u32(4) != 0 || locator.u32(16) != 1)
            fail("a split archive");
        const uint64_t recordAt = locator.u64(8);
        const Record record = zip.read(recordAt, zip64EndBytes);
        if (record.u32(0) != zip64EndSignature)
            fail("the zip64 locator leads to no zip64 record");
        // The record's size field leaves out its first 12 bytes, so recordAt + 12 + size must land
        // exactly on the locator; a size below the 44-byte fixed part is refused.
        if (record.u64(4) < zip64EndBytes - 12 || add(add(recordAt, 12), record.u64(4)) != locatorAt)
            fail("the zip64 record does not end at its locator");
        disk = record.u32(16);
        directoryDisk = record.u32(20);
        entriesHere = record.u64(24);
        // From here on, the directory must end where the zip64 record begins, not at the classic
        // end record.
        d = {record.u64(32), record.u64(48), recordAt};
        directorySize = record.u64(40);
    } else if (d.entries == 0xffff || directorySize == 0xffffffff || d.offset == 0xffffffff) {
        fail("zip64 values without a zip64 record");
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != d.entries)
        fail("a split archive");
    // Example: a directory at offset 100 that must end at 192 has to declare size 92; any gap or
    // overlap fails.
    if (d.offset > d.end || directorySize != d.end - d.offset)
        fail("the central directory does not end where the end record begins");
    // Bounds the loop in validate: a 92-byte directory admits at most two 46-byte entries, so a
    // huge entry count is refused before any entry is read.
    if (d.entries > directorySize / entryBytes)
        fail("more entries than the central directory holds");
    return d;
}

struct Entry {
    uint64_t compressed = 0;
    uint64_t local = 0;
    std::string name;
    // Length of the whole central record, used to step to the next entry.
    uint64_t recordBytes = 0;
};

// The zip64 extra field holds, in this order, each of the values whose
// classic field is all ones.
void takeZip64Values(const Record& extra, uint64_t& uncompressed, uint64_t& compressed, uint64_t& local, uint64_t& disk)
{
    // The classic values decide which values to take, and this is fixed before any of them is
    // replaced, because a taken value need not be all ones itself.
    const bool wantUncompressed = uncompressed == 0xffffffff, wantCompressed = compressed == 0xffffffff,
               wantLocal = local == 0xffffffff, wantDisk = disk == 0xffff;
    for (size_t at = 0; at < extra.size();) {
        const uint16_t id = extra.u16(at);
        const size_t length = extra.u16(at + 2);
        // A field whose declared length runs past the extra block fails in text.
        const Record field(std::string(extra.text(at + 4, length)));
        at += 4 + length;
        if (id != zip64ExtraId)
            continue;
        // Values are packed without gaps in this fixed order, so only the wanted ones move the
        // position: with only the compressed size all ones, it comes from the field's first 8
        // bytes.
        size_t next = 0;
        const auto take = [&](bool wanted, uint64_t& value, size_t width) {
            if (wanted) {
                value = field.field(next, width);
                next += width;
            }
        };
        take(wantUncompressed, uncompressed, 8);
        take(wantCompressed, compressed, 8);
        take(wantLocal, local, 8);
        take(wantDisk, disk, 4);
        // Only the first zip64 field is used; one too short for the wanted values fails in field.
        return;
    }
    if (wantUncompressed || wantCompressed || wantLocal || wantDisk)
        fail("zip64 values without a zip64 field");
}

Entry readEntry(const Archive& zip, const Directory& d, uint64_t at)
{
    // The fixed part is checked against the directory's end before it is read, and again once its
    // name, extra and comment lengths are added.
    if (add(at, entryBytes) > d.end)
        fail("an entry runs past the central directory");
    const Record head = zip.read(at, entryBytes);
    if (head.u32(0) != directorySignature)
        fail("a central directory entry without its signature");
    const uint64_t nameLength = head.u16(28), extraLength = head.u16(30), commentLength = head.u16(32);
    Entry e;
    e.recordBytes = entryBytes + nameLength + extraLength + commentLength;
    if (add(at, e.recordBytes) > d.end)
        fail("an entry runs past the central directory");
    const Record rest = zip.read(at + entryBytes, nameLength + extraLength);
    e.name = std::string(rest.text(0, nameLength));
    // The uncompressed size is read only so that takeZip64Values skips its 8 bytes when it is all
    // ones; it is checked no further.
    uint64_t uncompressed = head.u32(24), disk = head.u16(34);
    e.compressed = head.u32(20);
    e.local = head.u32(42);
    takeZip64Values(Record(std::string(rest.text(nameLength, extraLength))), uncompressed, e.compressed, e.local, disk);
    if (disk != 0)
        fail("a split archive");
    return e;
}

// The entry's local header names the same file, and its data ends before the directory.
void checkLocal(const Archive& zip, const Directory& d, const Entry& e)
{
    // The local header must lie wholly before the central directory, which also keeps e.local +
    // localBytes below from wrapping.
    if (add(e.local, localBytes) > d.offset)
        fail("the local header of " + e.name + " runs into the central directory");
    const Record local = zip.read(e.local, localBytes);
    if (local.u32(0) != localSignature)
        fail("no local header for " + e.name);
    const uint64_t nameLength = local.u16(26), extraLength = local.u16(28);
    // The local extra length may differ from the central one; only the name has to match, byte for
    // byte.
    if (nameLength != e.name.size() || add(e.local + localBytes, nameLength) > d.offset
        || zip.read(e.local + localBytes, nameLength).text(0, nameLength) != e.name)
        fail("the local header of " + e.name + " names another file");
    // The data ends after header, name, local extra and compressed size; it may reach the
    // directory's start but not pass it.
    if (add(add(e.local + localBytes, nameLength + extraLength), e.compressed) > d.offset)
        fail("the data of " + e.name + " runs into the central directory");
}

} // namespace

uint64_t validate(const std::filesystem::path& file)
{
    const Archive zip(file);
    const Directory d = readDirectory(zip);
    uint64_t at = d.offset;
    // Entries are read back to back from the directory's start, and each record's length gives the
    // offset of the next.
    for (uint64_t i = 0; i < d.entries; ++i) {
        const Entry e = readEntry(zip, d, at);
        checkLocal(zip, d, e);
        at += e.recordBytes;
    }
    // Requiring the last entry to end exactly at the directory's end catches bytes in the
    // directory that no entry covers.
    if (at != d.end)
        fail("the central directory holds more than its entries");
    return d.entries;
}

} // namespace ostrel::ZipDirectoryCheck
