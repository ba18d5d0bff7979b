/*
 * Checks an ELF shared library from its headers alone, through a Reader callback, before it goes
 * to the dynamic loader. inspect checks the identification bytes, class, byte order, machine and
 * type. It then reads the program headers and refuses any file shorter than the furthest byte a
 * segment takes from it. Only after that does it read the dynamic section for DT_NEEDED and
 * run-path names, and the note segments for a GNU build-id. The descriptor overload wraps pread in
 * a Reader, check keeps only the build-id, and every failure is thrown as Refused with words for
 * the log.
 */
#include "OstrelPlatform/System/ModuleFile.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::ModuleFile {
namespace {

// Only the Elf64 structures are parsed, so a 32-bit build stops at compile time.
static_assert(sizeof(void*) == 8, "the loader reads 64-bit libraries only");
// A library must use this machine's byte order, since its headers are copied raw into native
// structures.
constexpr unsigned char nativeData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr Elf64_Half nativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half nativeMachine = EM_AARCH64;
#else
#error "name this processor's ELF machine"
#endif
// A note segment larger than this is no build-id's: it is not read.
constexpr std::uint64_t noteLimit = 1 << 20;
// Past these a dynamic section or one of its names is no library's.
constexpr std::uint64_t dynamicLimit = 1 << 16;
// A needed or run-path name must end within this many bytes of its start, its terminating NUL
// included.
constexpr std::uint64_t nameLimit = 4096;

template <class T>
T readAt(const Reader& read, std::uint64_t offset)
{
    // A short read throws Refused, so callers never see a partly filled value.
    T value{};
    if (!read(offset, std::as_writable_bytes(std::span(&value, 1))))
        throw Refused("ends inside its headers");
    return value;
}

// a + b, or nothing when it does not fit in 64 bits.
bool addFits(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

std::string hex(std::span<const std::byte> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::byte b : bytes) {
        // Each byte becomes two lower-case digits, high nibble first: the byte 0x3a gives "3a".
        out += digits[std::to_integer<unsigned>(b) >> 4];
        out += digits[std::to_integer<unsigned>(b) & 0xf];
    }
    return out;
}

// The GNU build-id among the notes of one note segment, "" when none.
std::string buildIdIn(std::span<const std::byte> notes, std::uint64_t align)
{
    // Rounds up to the segment's alignment: with align 4 a 5-byte name takes 8 bytes, and with
    // align 8 a 4-byte name also takes 8.
    const auto padded = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
    std::uint64_t at = 0;
    // The header must fit in what is left; at never passes the end, because the checks below
    // return first.
    while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header{};
        std::memcpy(&header, notes.data() + at, sizeof header);
        const std::uint64_t name = at + sizeof header;
        const std::uint64_t desc = name + padded(header.n_namesz);
        // The comparison is written as a remainder so that a huge n_descsz cannot overflow a sum.
        if (desc > notes.size() || notes.size() - desc < header.n_descsz)
            return ""; // a note that overruns its segment ends the list
        // The name is "GNU" with its terminating NUL, 4 bytes, so the 4-byte memcmp covers the
        // terminator too.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && header.n_descsz > 0
            && std::memcmp(notes.data() + name, "GNU", 4) == 0)
            return hex(notes.subspan(desc, header.n_descsz));
        at = desc + padded(header.n_descsz);
        if (at > notes.size())
            return "";
    }
    return "";
}

// The file offset of `address` where a loaded segment maps `length` bytes
// from it there, or nothing.
std::optional<std::uint64_t> fileOffset(const std::vector<Elf64_Phdr>& segments, std::uint64_t address,
                                        std::uint64_t length)
{
    // The first loadable segment whose file-backed bytes hold the whole range wins; bytes that
    // exist only in memory, past p_filesz, have no file offset and do not count.
    for (const auto& segment : segments) {
        if (segment.p_type != PT_LOAD || address < segment.p_vaddr)
            continue;
        const std::uint64_t into = address - segment.p_vaddr;
        // Example: a segment at vaddr 0x1000, offset 0x800 and filesz 0x2000 maps address 0x1800
        // with length 0x100 to file offset 0x1000.
        if (into <= segment.p_filesz && segment.p_filesz - into >= length)
            return segment.p_offset + into;
    }
    return std::nullopt;
}

// The names the dynamic loader reads from the dynamic section: what the
// library needs and where it looks for it.
void readDynamicNames(const Reader& read, const std::vector<Elf64_Phdr>& segments, Library& library)
{
    // inspect calls this only after finding a PT_DYNAMIC segment, so the result is never end().
    const auto dynamic = std::find_if(segments.begin(), segments.end(),
                                      [](const Elf64_Phdr& s) { return s.p_type == PT_DYNAMIC; });
    // The entry count is capped at dynamicLimit so that a huge p_filesz cannot request a huge
    // buffer; a partial entry at the end is dropped.
    std::vector<Elf64_Dyn> entries(std::min<std::uint64_t>(dynamic->p_filesz / sizeof(Elf64_Dyn), dynamicLimit));
    // A section too short for one entry names nothing (and a read of no
    // bytes would hand the reader an empty buffer).
    if (entries.empty())
        return;
    if (!read(dynamic->p_offset, std::as_writable_bytes(std::span(entries))))
        throw Refused("ends inside its dynamic section");
    std::optional<std::uint64_t> table, tableSize, runPath, rPath;
    std::vector<std::uint64_t> needed;
    // Entries after DT_NULL are ignored. A repeated DT_STRTAB, DT_STRSZ, DT_RUNPATH or DT_RPATH
    // keeps its last value, while every DT_NEEDED is kept in order.
    for (const auto& entry : entries) {
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_STRTAB)
            table = entry.d_un.d_ptr;
        else if (entry.d_tag == DT_STRSZ)
            tableSize = entry.d_un.d_val;
        else if (entry.d_tag == DT_NEEDED)
            needed.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_RUNPATH)
            runPath = entry.d_un.d_val;
        else if (entry.d_tag == DT_RPATH)
            rPath = entry.d_un.d_val;
    }
    // With nothing to name, the string table is neither needed nor checked.
    if (needed.empty() && !runPath && !rPath)
        return;
    // DT_STRTAB holds a virtual address, so it is turned into a file offset through the loadable
    // segments, and the whole DT_STRSZ span must lie in file-backed bytes.
    const auto names = table && tableSize ? fileOffset(segments, *table, *tableSize) : std::nullopt;
    if (!names)
        throw Refused("has the names of its dynamic section outside its segments");
    const auto name = [&](std::uint64_t at) {
        if (at >= *tableSize)
            throw Refused("names a library past the end of its dynamic names");
        // At most nameLimit bytes are read and a NUL must be among them, so a name of 4096 or more
        // characters is refused.
        std::vector<char> text(std::min(*tableSize - at, nameLimit));
        if (!read(*names + at, std::as_writable_bytes(std::span(text))))
            throw Refused("ends inside its dynamic names");
        const auto end = std::find(text.begin(), text.end(), '\0');
        if (end == text.end())
            throw Refused("has a name in its dynamic section without an end");
        return std::string(text.begin(), end);
    };
    for (const std::uint64_t at : needed)
        library.needed.push_back(name(at));
    // As the dynamic loader does: DT_RPATH counts only without DT_RUNPATH.
    if (const auto path = runPath ? runPath : rPath) {
        const std::string folders = name(*path);
        // Splits on each colon and keeps empty entries: "a::b" gives "a", "", "b", and an empty
        // string gives one empty entry.
        for (std::size_t from = 0;;) {
            const std::size_t colon = folders.find(':', from);
            library.runPath.push_back(folders.substr(from, colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
    }
}

} // namespace

Library inspect(const Reader& read, std::uint64_t size)
{
    // Checks go from cheapest to costliest, so a file that is not ELF is refused on its first 64
    // bytes.
    if (size < sizeof(Elf64_Ehdr))
        throw Refused("has " + std::to_string(size) + " bytes, too few for a library");
    const auto header = readAt<Elf64_Ehdr>(read, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        throw Refused("is not a library (it has no ELF header)");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != nativeData
        || header.e_machine != nativeMachine)
        throw Refused("is a library for another kind of processor");
    if (header.e_type != ET_DYN)
        throw Refused("is not a shared library (ELF type " + std::to_string(header.e_type) + ")");
    // The entry size must equal Elf64_Phdr because the headers are read as an array of it; PN_XNUM
    // means the real count sits in a section header, which is not read.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        throw Refused("has no program headers the loader reads");

    // The file must hold every byte that a segment takes from it: the program
    // headers themselves included, which the loader reads first.
    std::uint64_t needed = 0;
    // The product cannot overflow because e_phnum is 16 bits, but adding the offset can, hence
    // addFits.
    if (!addFits(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), needed) || needed > size)
        throw Refused("is cut short: its program headers need " + std::to_string(needed) + " bytes, the file has "
                      + std::to_string(size));
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read(header.e_phoff, std::as_writable_bytes(std::span(segments))))
        throw Refused("ends inside its headers");
    bool loads = false, dynamic = false;
    // Every segment counts toward needed, not only loadable ones, so a note or dynamic segment
    // that runs past the end is refused too.
    for (const auto& segment : segments) {
        loads = loads || segment.p_type == PT_LOAD;
        dynamic = dynamic || segment.p_type == PT_DYNAMIC;
        if (segment.p_filesz == 0)
            continue; // nothing of it is mapped from the file
        std::uint64_t end = 0;
        if (!addFits(segment.p_offset, segment.p_filesz, end))
            throw Refused("has a segment past any file's end");
        needed = std::max(needed, end);
    }
    if (needed > size)
        throw Refused("is cut short: its segments need " + std::to_string(needed) + " bytes, the file has "
                      + std::to_string(size));
    // A library needs something to map and a dynamic section for the loader; this check also lets
    // readDynamicNames assume it finds one.
    if (!loads || !dynamic)
        throw Refused("is not a shared library (it has nothing for the dynamic loader)");

    Library library;
    readDynamicNames(read, segments, library);
    for (const auto& segment : segments) {
        // Empty note segments and those over noteLimit are skipped, not refused, and the first
        // build-id found ends the search.
        if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > noteLimit)
            continue;
        std::vector<std::byte> notes(segment.p_filesz);
        if (!read(segment.p_offset, notes))
            throw Refused("ends inside its notes");
        // An alignment of 8 pads notes to 8 bytes; any other value is treated as 4.
        if (auto id = buildIdIn(notes, segment.p_align == 8 ? 8 : 4); !id.empty()) {
            library.buildId = std::move(id);
            break;
        }
    }
    return library;
}

Library inspect(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw Refused(std::string("cannot be examined: ") + std::strerror(errno));
    // A folder gets its own message; devices, FIFOs and sockets fall to the next check, as their
    // st_size is no file length.
    if (S_ISDIR(info.st_mode))
        throw Refused("is a folder, not a library");
    if (!S_ISREG(info.st_mode))
        throw Refused("is not a regular file");
    // The reader loops because pread may return fewer bytes than asked. EINTR is retried, other
    // errors throw, and end of file returns false.
    const Reader read = [fd](std::uint64_t offset, std::span<std::byte> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Refused(std::string("cannot be read: ") + std::strerror(errno));
            if (n == 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    };
    // The size comes from this fstat, so a file that shrinks later shows up as a false read and a
    // Refused.
    return inspect(read, std::uint64_t(info.st_size));
}

// Throws just as inspect does; "" means a library that passed but carries no build-id.
std::string check(const Reader& read, std::uint64_t size) { return inspect(read, size).buildId; }

std::string check(int fd) { return inspect(fd).buildId; }

} // namespace ostrel::ModuleFile
