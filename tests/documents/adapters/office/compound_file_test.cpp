// The compound-file reader on files written by LibreOffice and by npm `cfb`, on a file with
// 4096-byte sectors laid out here, and on damaged copies of them.

#include "documents/adapters/office/compound_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files.hpp"
#include "support/office_peers.hpp"
#include "support/run_shell.hpp"
#include "support/sha256.hpp"
#include "test_paths.hpp"

namespace zept::documents::office {
namespace {

namespace fs = std::filesystem;
using testing_support::sha256_hex;

// Checks the compound-file reader against stored fixtures, the npm cfb package and a file built
// byte by byte. CompoundFile::open takes the bytes of a whole file; exists and read_stream then
// look streams up by name, and take_stream consumes the opened file, so the tests call it last.
// The damage test patches fields in copies of a good document with put32 and expects a given
// message. Damage to the header, FAT or directory must fail in open, damage to one stream's chain
// or size when that stream is read.
const fs::path k_fixtures = fs::path(ZEPT_TEST_FIXTURES);
// parent_path drops the last component, so the fixtures path must come without a trailing slash;
// with one, only the slash would go and support would be sought inside the fixtures.
const fs::path k_peers = k_fixtures.parent_path() / "support" / "office_peers";

std::string fixture(const fs::path& relative) {
  // An unreadable fixture is a non-fatal failure, so the calling test runs on with no bytes.
  auto bytes = files::read_regular_file(k_fixtures / relative);
  EXPECT_TRUE(bytes) << relative;
  return bytes ? std::move(*bytes) : std::string();
}

// Lowest byte first. The step through unsigned char matters where char is signed: 0xFE would
// otherwise widen to 0xFFFFFFFE and fill the higher bytes of the result. The caller must keep at +
// 3 inside the string.
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
// Overwrites four bytes in place, lowest first: 0x000CFFFE becomes FE FF 0C 00. The string does
// not grow, so the range must exist already.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The directory entry of a root stream in a file with 512-byte sectors whose directory is one
// chain; found by walking that chain through the first FAT sector.
std::size_t entry_offset(const std::string& bytes, std::u16string_view name) {
  // The header fills the first 512 bytes, so sector n begins at (n + 1) * 512. Offset 0x4C holds
  // the number of the first FAT sector.
  const std::size_t fat = (get32(bytes, 0x4C) + 1) * 512;
  // A 512-byte FAT sector has 128 links of four bytes. A number of 128 or more, the end-of-chain
  // mark among them, ends the walk, which keeps each lookup inside that one FAT sector.
  for (std::uint32_t sector = get32(bytes, 0x30); sector < 128;
       sector = get32(bytes, fat + sector * 4)) {
    for (std::size_t at = (sector + 1) * 512; at < (sector + 2) * 512; at += 128) {
      // Compares as many units as the wanted name has, so a longer name that begins with it
      // matches too. The cast reads the stored little-endian units in the host's byte order.
      const std::u16string_view stored(reinterpret_cast<const char16_t*>(bytes.data() + at),
                                       name.size());
      if (stored == name)
        return at;
    }
  }
  ADD_FAILURE() << "no such entry";
  return 0;
}

TEST(CompoundFile, FindsTheMainStreamsOfRealFilesByEitherName) {
  const struct {
    fs::path file;
    std::string stream;
  } cases[] = {
      {"documents/document.doc", "WordDocument"},
      {"documents/slides.ppt", "PowerPoint Document"},
      {"workbooks/legacy_book.xls", "Workbook"},
      {"documents/synthetic.doc", "WordDocument"},
      {"documents/synthetic.ppt", "PowerPoint Document"},
  };
  for (const auto& c : cases) {
    auto file = CompoundFile::open(fixture(c.file));
    ASSERT_TRUE(file) << c.file << ": " << file.error().text();
    EXPECT_TRUE(file->exists(c.stream)) << c.file;
    EXPECT_TRUE(file->exists("/" + c.stream)) << c.file;
    EXPECT_FALSE(file->exists("Book")) << c.file;
    auto plain = file->read_stream(c.stream);
    auto slashed = file->read_stream("/" + c.stream);
    ASSERT_TRUE(plain && slashed) << c.file;
    EXPECT_FALSE(plain->empty()) << c.file;
    EXPECT_EQ(*plain, *slashed) << c.file;
    // Taken out of the file's own bytes, the stream is the same.
    auto taken = std::move(*file).take_stream(c.stream);
    ASSERT_TRUE(taken) << c.file << ": " << taken.error().text();
    EXPECT_EQ(*taken, *plain) << c.file;
  }
  auto book = CompoundFile::open(fixture("workbooks/legacy_book.xls"));
  // Lookup ignores case. The message below names the stream without the leading slash it was asked
  // with.
  EXPECT_TRUE(book->exists("WORKBOOK"));
  auto missing = book->read_stream("/Book");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no stream named \"Book\"");
}

// Every root stream as npm `cfb` reads it, by name: its size and SHA-256.
std::map<std::string, std::string> streams_by_cfb(const fs::path& path) {
  // Type 2 entries are streams, and a full path of two parts lies directly under the root. The
  // script's own strings take single quotes because the shell command wraps it in double quotes.
  const std::string script =
      "const CFB=require('cfb'),c=require('crypto');const "
      "f=CFB.read(process.argv[1],{type:'file'});"
      "f.FileIndex.forEach((e,i)=>{if(e.type===2&&f.FullPaths[i].split('/').length===2)"
      "console.log(e.name+'\\t'+e.size+'\\t'+c.createHash('sha256').update(e.content).digest('hex')"
      ")})";
  // The change of directory lets node resolve cfb from the peers folder, and it means that path
  // has to be absolute. With -e, the first argument after the script is process.argv[1].
  const std::string out = testing_support::run_shell("cd '" + k_peers.string() + "' && node -e \"" +
                                                     script + "\" '" + path.string() + "'");
  std::map<std::string, std::string> streams;
  std::size_t begin = 0;
  for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = out.substr(begin, end - begin);
    streams[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  }
  return streams;
}

TEST(OfficePeerCompoundFile, ReadsEveryStreamAsTheCfbPackageDoes) {
  if (!testing_support::office_peers_usable("cfb"))
    GTEST_SKIP() << "runs in the ctest office_peer_tests";
  for (const char* name :
       {"documents/document.doc", "documents/slides.ppt", "workbooks/legacy_book.xls",
        "workbooks/legacy_1904.xls", "documents/synthetic.doc", "documents/no_word_stream.doc"}) {
    const auto expected = streams_by_cfb(k_fixtures / name);
    // Without this, an empty answer from node would let the loop below pass with nothing compared.
    ASSERT_GE(expected.size(), 1u) << name;
    auto file = CompoundFile::open(fixture(name));
    ASSERT_TRUE(file) << name;
    for (const auto& [stream, size_and_hash] : expected) {
      auto bytes = file->read_stream(stream);
      ASSERT_TRUE(bytes) << name << " " << stream << ": " << bytes.error().text();
      EXPECT_EQ(std::to_string(bytes->size()) + "\t" + sha256_hex(*bytes), size_and_hash)
          << name << " " << stream;
    }
  }
}

// 5000 bytes lie above the 4096-byte cutoff of the mini stream and run 904 bytes into a second
// sector. As 4096 is not a multiple of 26, the second part starts with o rather than a, so sectors
// joined in the wrong order change the text.
std::string big_stream() {
  std::string big;
  for (std::size_t i = 0; i < 5000; ++i)
    big += static_cast<char>('a' + i % 26);
  return big;
}

// A file with 4096-byte sectors: the header sector, the FAT in sector 0, the directory in sector
// 1, a 5000-byte stream in sectors 3 and 2 (in that order), the mini stream in sector 4, the mini
// FAT in sector 5.
std::string four_kilobyte_file() {
  constexpr std::size_t k_sector = 4096;
  std::string bytes(7 * k_sector, '\0');
  const auto sector = [&](std::size_t n) { return (n + 1) * k_sector; };
  bytes.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  bytes[0x1A] = 4;
  put32(bytes, 0x1C, 0x000CFFFE);  // byte order, sector shift 12
  bytes[0x20] = 6;
  put32(bytes, 0x28, 1);  // directory sectors
  put32(bytes, 0x2C, 1);  // FAT sectors
  put32(bytes, 0x30, 1);
  // Streams shorter than this cutoff live in the mini stream: Small with 100 bytes does, Big with
  // 5000 does not.
  put32(bytes, 0x38, 4096);
  put32(bytes, 0x3C, 5);
  put32(bytes, 0x40, 1);
  put32(bytes, 0x44, 0xFFFFFFFE);
  for (std::size_t i = 0; i < 109; ++i)
    put32(bytes, 0x4C + i * 4, i == 0 ? 0 : 0xFFFFFFFF);
  for (std::size_t i = 0; i < 1024; ++i)
    put32(bytes, sector(0) + i * 4, 0xFFFFFFFF);
  // Entry n gives the sector that follows n. Sector 0 is marked as FAT, 3 leads to 2, and 1, 2, 4
  // and 5 end their chains.
  const std::uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE, 2, 0xFFFFFFFE, 0xFFFFFFFE};
  for (std::size_t i = 0; i < 6; ++i)
    put32(bytes, sector(0) + i * 4, fat[i]);
  for (std::size_t i = 0; i < 1024; ++i)
    put32(bytes, sector(5) + i * 4, 0xFFFFFFFF);
  // Mini sectors have 64 bytes (shift 6 in the header), so the 100 bytes of Small need two.
  put32(bytes, sector(5), 1);  // mini sectors 0 -> 1
  put32(bytes, sector(5) + 4, 0xFFFFFFFE);
  const auto entry = [&](std::size_t index, std::u16string_view name, std::uint8_t type,
                         std::uint32_t child, std::uint32_t right, std::uint32_t start,
                         std::uint64_t size) {
    const std::size_t at = sector(1) + index * 128;
    for (std::size_t i = 0; i < name.size(); ++i) {
      bytes[at + i * 2] = static_cast<char>(name[i] & 0xFF);
      bytes[at + i * 2 + 1] = static_cast<char>(name[i] >> 8);
    }
    // The stored length counts bytes and includes a terminating zero unit: Big gives (3 + 1) * 2 =
    // 8.
    bytes[at + 0x40] = static_cast<char>((name.size() + 1) * 2);
    bytes[at + 0x42] = static_cast<char>(type);
    // No left sibling: the tree hangs on right links alone, from the root's child Big to Small.
    put32(bytes, at + 0x44, 0xFFFFFFFF);
    put32(bytes, at + 0x48, right);
    put32(bytes, at + 0x4C, child);
    put32(bytes, at + 0x74, start);
    put32(bytes, at + 0x78, static_cast<std::uint32_t>(size));
    put32(bytes, at + 0x7C, static_cast<std::uint32_t>(size >> 32));
  };
  // A root entry's start and size describe the mini stream, here 100 bytes in sector 4.
  entry(0, u"Root Entry", 5, 1, 0xFFFFFFFF, 4, 100);
  entry(1, u"Big", 2, 0xFFFFFFFF, 2, 3, 5000);
  entry(2, u"Small", 2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 100);
  const std::string big = big_stream();
  bytes.replace(sector(3), k_sector, big.substr(0, k_sector));
  bytes.replace(sector(2), big.size() - k_sector, big.substr(k_sector));
  for (std::size_t i = 0; i < 100; ++i)
    bytes[sector(4) + i] = static_cast<char>('0' + i % 10);
  return bytes;
}

TEST(CompoundFile, ReadsFilesWithFourKilobyteSectors) {
  auto file = CompoundFile::open(four_kilobyte_file());
  ASSERT_TRUE(file) << file.error().text();
  auto big = file->read_stream("Big");
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(*big, big_stream());
  auto small = file->read_stream("/small");
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(small->size(), 100u);
  // Bytes 60 to 69 cross the mini sector boundary at 64, so the check depends on the mini FAT link
  // from 0 to 1.
  EXPECT_EQ(small->substr(60, 10), "0123456789");
  // Its sectors lie out of order, so taking it gathers a copy.
  auto taken = std::move(*file).take_stream("Big");
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(*taken, big_stream());
}

TEST(CompoundFile, RefusesDamagedFilesWithWhatIsWrong) {
  const std::string doc = fixture("documents/document.doc");
  const std::string looping = fixture("documents/looping_chain.doc");
  std::string difat_loop = doc;
  {
    // More FAT sectors than the header holds, and a DIFAT sector that names itself as the next.
    difat_loop.resize(300 * 512 + 512, '\0');
    // The header holds 109 FAT sector numbers and a 512-byte DIFAT sector 127, with the next DIFAT
    // sector named in its last four bytes, at offset 508. Asking for 237 forces the reader past
    // the first DIFAT sector and so back to 250.
    put32(difat_loop, 0x2C, 109 + 127 + 1);
    put32(difat_loop, 0x44, 250);
    put32(difat_loop, (250 + 1) * 512 + 508, 250);
  }
  std::string directory_loop = doc;
  put32(directory_loop, entry_offset(directory_loop, u"WordDocument") + 0x44, 4);  // its parent
  std::string fat_beyond = doc;
  put32(fat_beyond, 0x4C, 100000);
  std::string zip_bytes = fixture("documents/renamed_docx.doc");
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } open_cases[] = {
      {"a Word package", zip_bytes, "not a compound file: the signature is missing"},
      {"a cut header", doc.substr(0, 300), "the file ends inside its header (300 bytes)"},
      {"a DIFAT loop", difat_loop, "the DIFAT chain loops back to sector 250"},
      {"a FAT sector beyond the file", fat_beyond,
       "a FAT sector lies beyond the file (sector 100000)"},
      {"a directory tree that loops", directory_loop, "the directory tree loops back to entry 4"},
      {"a file cut before its directory", doc.substr(0, doc.size() - 2048),
       "the directory chain leaves the file at sector 28"},
      {"a file cut inside its directory", doc.substr(0, doc.size() - 100),
       "the file ends inside sector 29 of the directory"},
  };
  for (const auto& c : open_cases) {
    auto file = CompoundFile::open(c.bytes);
    ASSERT_FALSE(file) << c.name;
    EXPECT_TRUE(file.error().text().starts_with(c.error)) << c.name << ": " << file.error().text();
  }

  std::string size_beyond = doc;
  put32(size_beyond, entry_offset(size_beyond, u"WordDocument") + 0x78, 0x7FFFFFFF);
  std::string chain_short = doc;
  // 8000 bytes need 16 sectors of 512, but the chain has 13, which is 6656 bytes.
  put32(chain_short, entry_offset(chain_short, u"WordDocument") + 0x78, 8000);
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } stream_cases[] = {
      {"a chain shorter than the size", chain_short,
       "the stream is 8000 bytes long but its sector chain holds only 6656"},
      {"a chain that names itself", looping, "the stream's sector chain loops back to sector"},
      {"a size beyond the file", size_beyond,
       "the stream's size of 2147483647 bytes is beyond the file's length of"},
  };
  for (const auto& c : stream_cases) {
    auto file = CompoundFile::open(c.bytes);
    ASSERT_TRUE(file) << c.name << ": " << file.error().text();
    ASSERT_TRUE(file->exists("WordDocument")) << c.name;
    auto stream = file->read_stream("WordDocument");
    ASSERT_FALSE(stream) << c.name;
    EXPECT_TRUE(stream.error().text().starts_with(c.error))
        << c.name << ": " << stream.error().text();
    // Taking must report the same error as reading, whichever way it gathers the sectors.
    auto taken = std::move(*file).take_stream("WordDocument");
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error().text(), stream.error().text()) << c.name;
  }
}

}  // namespace
}  // namespace zept::documents::office
