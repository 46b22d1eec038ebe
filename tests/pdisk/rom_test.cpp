// The .kvd.rom reader and writer: round trips, the length encoding, legacy
// forms, and refusal of corrupt, truncated and oversized cartridges.
#include "pdisk/rom.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include "pdisk/fileops.h"
#include "pdisk/pdisk_state.h"
#include "pdisk/pfile.h"
#include "pdisk_fixture.h"

// Fixture helpers that turn a RAM folder into ROM bytes, feed bytes back to the reader while
// capturing what it prints, and build or open ROMs by hand so tests can check the exact layout.
class Rom : public PdiskTest {
 protected:
  // The ROM bytes of a RAM folder (empty when the writer refuses).
  std::string pack(const char *folder, int flags = 0) {
    pbuffer *out = create_empty_buffer(0, 'd');
    pbuffer *f = create_buffer_from_str(folder);
    // A writer result other than 0 becomes an empty string; the empty-folder test asserts more
    // than 8 bytes, so a real ROM is never confused with a refusal.
    std::string s = write_kvd_rom_from_ram_files(out, f, flags) == 0 ? buffer_text(out) : "";
    destroy_buffer(f);
    destroy_buffer(out);
    return s;
  }
  // Overwritten by every unpack call, so read it straight after the call it belongs to.
  int status = 0;  // the reader's result in the last unpack
  // Unpacks bytes into dest; returns what the reader printed.
  std::string unpack(const char *dest, const std::string &bytes, int *cursor = nullptr) {
    pbuffer *b = create_empty_buffer((int)bytes.size(), 'i');
    bwrite(bytes.data(), 1, bytes.size(), b);
    // Rewinding to 0 puts the reader at the first byte written; the cursor it leaves behind is
    // handed back through cursor so tests can see how far it read.
    b->cursor = 0;
    // The reader reports problems only by printing, so tests compare the captured text exactly,
    // including its leading spaces and asterisks.
    testing::internal::CaptureStdout();
    status = populate_ram_folder_from_kvd_rom_buffer(dest, b);
    std::string out = testing::internal::GetCapturedStdout();
    if (cursor) *cursor = b->cursor;
    destroy_buffer(b);
    return out;
  }
  // A ROM around a payload written here.
  static std::string rom_of(const std::string &payload, int version = 2) {
    // LZ4_compressBound is the worst-case output size, so the HC compressor at level 9 never runs
    // out of room; the block is then trimmed to the n bytes produced.
    std::string block(LZ4_compressBound((int)payload.size()), '\0');
    int n =
        LZ4_compress_HC(payload.data(), block.data(), (int)payload.size(), (int)block.size(), 9);
    block.resize(n);
    std::string rom = "kvd";
    rom += char(version);
    // The header is "kvd", a version byte, then the block size as four little-endian bytes; for
    // example n = 300 gives 2C 01 00 00.
    for (int i = 0; i < 4; i++) rom += char((n >> (8 * i)) & 255);
    return rom + block;
  }
  static std::string payload_of(const std::string &rom) {
    std::string p(ROM_MAX_PAYLOAD, '\0');
    // Skips the 8-byte header and decompresses into a buffer of ROM_MAX_PAYLOAD, which is the
    // largest payload these tests expect; a negative LZ4 result becomes "<bad>".
    int n = LZ4_decompress_safe(rom.data() + 8, p.data(), (int)rom.size() - 8, ROM_MAX_PAYLOAD);
    return n < 0 ? "<bad>" : p.substr(0, n);
  }
  static std::string entry(const std::string &name, const std::string &bytes) {
    // Name, NUL, then a single length byte: this helper only encodes contents shorter than 255
    // bytes, because longer lengths need the escape shown in LengthBytes254And255.
    return name + '\0' + char(bytes.size()) + bytes;
  }
};

TEST_F(Rom, RoundTripOfNestedBinaryAndEmptyFiles) {
  std::string binary;
  // 70000 bytes is too long for a single length byte, so this file goes through the escaped length
  // form.
  for (int i = 0; i < 70000; i++) binary += char(i * 7 + (i >> 8));
  ASSERT_EQ(pmkdir("/ram/c"), 0);
  ASSERT_EQ(pmkdir("/ram/c/gfx"), 0);
  ASSERT_EQ(pmkdir("/ram/c/gfx/deep"), 0);
  ASSERT_EQ(pmkdir("/ram/c/emptydir"), 0);
  ASSERT_TRUE(put("/ram/c/main.lua", "print(1)"));
  ASSERT_TRUE(put("/ram/c/empty", ""));
  ASSERT_TRUE(put("/ram/c/gfx/deep/blob.bin", binary));
  ASSERT_TRUE(put("/ram/cc", "not inside /ram/c"));
  std::string rom = pack("/ram/c");
  ASSERT_EQ(rom.substr(0, 4), std::string("kvd\2", 4));

  EXPECT_EQ(unpack("/ram/d", rom), "");
  EXPECT_EQ(get("/ram/d/main.lua"), "print(1)");
  EXPECT_EQ(get("/ram/d/empty"), "");
  EXPECT_EQ(get("/ram/d/gfx/deep/blob.bin"), binary);
  EXPECT_TRUE(pdisk_directory_exists("/ram/d/emptydir", false));
  EXPECT_TRUE(pdisk_directory_exists("/ram/d/gfx/deep", false));
  EXPECT_EQ(get("/ram/d/cc"), "<none>");
  // Repacking the unpacked copy gives the same bytes, so neither the entry order nor the encoding
  // depends on the folder's own name.
  EXPECT_EQ(pack("/ram/d"), rom);
}

TEST_F(Rom, LengthBytes254And255) {
  ASSERT_TRUE(put("/ram/c/a", std::string(254, 'a')));
  ASSERT_TRUE(put("/ram/c/b", std::string(255, 'b')));
  std::string p = payload_of(pack("/ram/c"));
  // 254 fits in one byte (FE); 255 is written as FF followed by 255 as a four-byte little-endian
  // number.
  EXPECT_EQ(p, std::string("a\0\xfe", 3) + std::string(254, 'a') +
                   std::string("b\0\xff\xff\0\0\0", 7) + std::string(255, 'b'));
}

// An empty folder still gets a header and a compressed empty block, but the reader treats the
// empty payload as a failed decompression and makes no files.
TEST_F(Rom, EmptyFolderGivesAHeaderAndReadsAsFailure) {
  ASSERT_EQ(pmkdir("/ram/e"), 0);
  std::string rom = pack("/ram/e");
  ASSERT_GT(rom.size(), 8u);
  EXPECT_EQ(payload_of(rom), "");
  int before = pdisk.file_count;
  EXPECT_EQ(unpack("/ram/x", rom), "  *** kvd.rom decompression failed: /ram/x\n");
  EXPECT_EQ(pdisk.file_count, before);
}

TEST_F(Rom, ResultSaysWhetherEverythingWasRead) {
  // A name ending in / is followed directly by the next entry with no length byte. rom_of("")
  // still returns 0 here, even though the same empty payload prints a decompression failure in the
  // empty-folder test.
  const std::pair<std::string, int> cases[] = {
      {rom_of(entry("a", "1") + "d/" + '\0' + entry("d/b", "2")), 0},
      {"", 0},                          // an empty file: a new cartridge
      {rom_of(""), 0},                  // what an emptied cartridge is written as
      {"print(1)", 0},                  // a plain program
      {"kv", -1},                       // a stub
      {std::string("pr\0int", 6), -1},  // bytes past a NUL would be lost
      {rom_of(entry("a", "1") + entry("b/../c", "2") + entry("d", "3")), -1},
      {rom_of(entry("a", "1") + "b" + '\0' + char(9) + "cut"), -1},
      {rom_of(entry("a", "1")).substr(0, 10), -1},
      {rom_of(entry("a", "1") + "no-nul"), -1},
  };
  int n = 0;
  for (auto &[bytes, want] : cases) {
    // Each case gets its own folder so files left by one case cannot satisfy another; n is already
    // incremented, so failure messages give a 1-based case number.
    std::string dest = "/ram/r" + std::to_string(n++);
    unpack(dest.c_str(), bytes);
    EXPECT_EQ(status, want) << n;
  }
}

TEST_F(Rom, VersionIsNotChecked) {
  // The version byte is 7 here, yet the payload is read exactly as for version 2.
  EXPECT_EQ(unpack("/ram/v", rom_of(entry("main.lua", "v7"), 7)), "");
  EXPECT_EQ(get("/ram/v/main.lua"), "v7");
}

TEST_F(Rom, DotDotStopsTheUnpacking) {
  // "a..b" and "..." are plain names; only a segment ".." stops the reader.
  std::string p = entry("ok.txt", "fine") + entry("notes..txt", "n") + entry("d/.../x", "3") +
                  entry("a/../../evil", "x") + entry("later", "y");
  EXPECT_EQ(unpack("/ram/v", rom_of(p)),
            "** bad file description while mounting .kvd.rom: /ram/v\n");
  EXPECT_EQ(get("/ram/v/ok.txt"), "fine");
  EXPECT_EQ(get("/ram/v/notes..txt"), "n");
  EXPECT_EQ(get("/ram/v/d/.../x"), "3");
  EXPECT_EQ(unpack("/ram/w", rom_of(entry("..", "x") + entry("later", "y"))),
            "** bad file description while mounting .kvd.rom: /ram/w\n");
  EXPECT_EQ(get("/ram/evil"), "<none>");
  EXPECT_EQ(get("/ram/v/later"), "<none>");
}

TEST_F(Rom, BadNamesStopTheUnpacking) {
  std::string no_nul = entry("ok", "1") + "dangling-name";
  EXPECT_EQ(unpack("/ram/v", rom_of(no_nul)), "  *** kvd.rom filename parsing failed\n");
  EXPECT_EQ(get("/ram/v/ok"), "1");
  std::string empty_name = std::string("\0", 1) + "\1x";
  EXPECT_EQ(unpack("/ram/w", rom_of(empty_name)), "  *** kvd.rom filename parsing failed\n");
  std::string long_name = entry(std::string(401, 'n'), "1");
  EXPECT_EQ(unpack("/ram/w", rom_of(long_name)), "  *** kvd.rom filename parsing failed\n");
}

TEST_F(Rom, CorruptTruncatedAndLyingRomsAreRefused) {
  ASSERT_TRUE(put("/ram/c/main.lua", std::string(3000, 'm') + "end"));
  std::string rom = pack("/ram/c");
  int cursor = 0;

  // truncated: the declared block is longer than what is there
  std::string cut = rom.substr(0, rom.size() - 5);
  EXPECT_EQ(unpack("/ram/t", cut, &cursor), "  *** kvd.rom decompression failed: /ram/t\n");
  // On a truncated block the reader still advances its cursor to the end of the buffer it was
  // given.
  EXPECT_EQ(cursor, (int)cut.size());
  // a size field larger than the file
  std::string lying = rom;
  // Byte 7 is the high byte of the size field, so the declared size becomes at least 0x7F000000,
  // far beyond the file.
  lying[7] = '\x7f';
  EXPECT_EQ(unpack("/ram/t", lying), "  *** kvd.rom decompression failed: /ram/t\n");
  // header only
  EXPECT_EQ(unpack("/ram/t", rom.substr(0, 6)), "  *** kvd.rom decompression failed: /ram/t\n");
  // corrupt block bytes
  std::string corrupt = rom;
  // XORs every third block byte with 0x5a; only the absence of main.lua is checked, not the exact
  // message.
  for (size_t i = 8; i < corrupt.size(); i += 3) corrupt[i] = char(corrupt[i] ^ 0x5a);
  unpack("/ram/t", corrupt);
  EXPECT_EQ(get("/ram/t/main.lua"), "<none>");

  // an entry declaring more bytes than the payload holds keeps what is there
  std::string p = entry("first", "1") + "second" + '\0' + char(200) + "short";
  // The message shows the bytes actually left (5) and then the declared length (200); the 5 bytes
  // that are there are still written as "second".
  EXPECT_EQ(unpack("/ram/u", rom_of(p)),
            "** bad file length 5 (200) while mounting .kvd.rom: /ram/u\n");
  EXPECT_EQ(get("/ram/u/first"), "1");
  EXPECT_EQ(get("/ram/u/second"), "short");
  std::string big = std::string("x\0\xff\xff\xff\xff\xff", 7) + "abc";
  // The FF escape declares 0xFFFFFFFF with only 3 bytes left, so no file named x is made.
  EXPECT_EQ(unpack("/ram/u", rom_of(big)),
            "** bad file length 3 (4294967295) while mounting .kvd.rom: /ram/u\n");
  EXPECT_EQ(get("/ram/u/x"), "<none>");
  // FF followed by a single byte cannot complete the four-byte length, and the declared length is
  // reported as -1.
  EXPECT_EQ(unpack("/ram/u", rom_of(std::string("y\0\xff\1", 4))),
            "** bad file length 1 (-1) while mounting .kvd.rom: /ram/u\n");
}

TEST_F(Rom, ShortAndPlainBuffers) {
  int before = pdisk.file_count, cursor = 0;
  pbuffer *b = create_buffer_from_str("kvd junk");
  // A null destination, a null buffer or a null argument to the writer does nothing, and the
  // writer returns -1 without touching b.
  populate_ram_folder_from_kvd_rom_buffer(nullptr, b);  // no destination: nothing
  populate_ram_folder_from_kvd_rom_buffer("/ram/s", nullptr);
  EXPECT_EQ(write_kvd_rom_from_ram_files(nullptr, b, 0), -1);
  EXPECT_EQ(write_kvd_rom_from_ram_files(b, nullptr, 0), -1);
  EXPECT_EQ(buffer_text(b), "kvd junk");
  destroy_buffer(b);
  EXPECT_EQ(pdisk.file_count, before);
  // Two bytes make no file, yet the cursor still moves to 2; three bytes of plain text ("abc")
  // become main.lua.
  EXPECT_EQ(unpack("/ram/s", "ab", &cursor), "");
  EXPECT_EQ(pdisk.file_count, before);
  EXPECT_EQ(cursor, 2);
  unpack("/ram/s", "abc");
  EXPECT_EQ(get("/ram/s/main.lua"), "abc");
  // A plain program stops at its first NUL, so "trailing" is dropped.
  unpack("/ram/p", std::string("print(2)\0trailing", 17));
  EXPECT_EQ(get("/ram/p/main.lua"), "print(2)");
}

TEST_F(Rom, LegacyPxaForm) {
  // header: decompressed length 2, then a raw run of "hi": bit 0
  // (reference), bits 1 0 (10-bit offset), a zero field, then the bytes
  std::vector<int> bits = {0, 1, 0};
  bits.insert(bits.end(), 10, 0);
  for (int c : {int('h'), int('i'), 0})
    for (int i = 0; i < 8; i++) bits.push_back((c >> i) & 1);
  std::string stream((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); i++)
    stream[i / 8] = char(stream[i / 8] | (bits[i] << (i % 8)));
  int total = 8 + (int)stream.size();
  // The legacy header is "\0pxa", the decompressed length as two big-endian bytes, then the total
  // length including this 8-byte header, also big-endian.
  std::string rom = std::string("\0pxa\0\2", 6) + char(total >> 8) + char(total & 255) + stream;
  int cursor = 0;
  unpack("/ram/q", rom, &cursor);
  EXPECT_EQ(get("/ram/q/main.lua"), "hi");
  // The reader consumes exactly the declared total.
  EXPECT_EQ(cursor, (int)rom.size());
}

TEST_F(Rom, WriterFlagsLeaveLabelsOut) {
  for (const char *n :
       {"/ram/c/label.png", "/ram/c/label.qoi", "/ram/c/main.lua", "/ram/c/.info.pod"})
    ASSERT_TRUE(put(n, "x"));
  std::string all = payload_of(pack("/ram/c", 0)), no_labels = payload_of(pack("/ram/c", 28));
  EXPECT_NE(all.find("label.png"), std::string::npos);
  // With flags 28 both label files are dropped, and the remaining entries come out as .info.pod
  // then main.lua.
  EXPECT_EQ(no_labels, entry(".info.pod", "x") + entry("main.lua", "x"));
}

TEST_F(Rom, WriterRefusesWhatTheReaderWouldReject) {
  pbuffer *out = create_empty_buffer(0, 'd');
  bwrite("keep", 1, 4, out);
  pbuffer *folder = create_buffer_from_str("/ram/c");
  auto refused = [&] {
    int r = write_kvd_rom_from_ram_files(out, folder, 0);
    // A refusal must return -1 and leave the output exactly as it was: "keep" with the cursor at
    // 4, with nothing appended.
    return r == -1 && buffer_text(out) == "keep" && out->cursor == 4;
  };

  // a name of 401 characters (folders make it longer than one segment)
  std::string path = "/ram/c";
  // Three folders of 99 characters plus their slashes add 300 characters, so a 101-character file
  // name gives a relative name of 401 and a 100-character one gives exactly 400.
  for (int i = 0; i < 3; i++) path += "/" + std::string(99, char('a' + i));
  ASSERT_TRUE(put((path + "/" + std::string(101, 'n')).c_str(), "1"));
  EXPECT_TRUE(refused());
  delete_path("/ram/c");
  ASSERT_TRUE(put((path + "/" + std::string(100, 'n')).c_str(), "1"));  // exactly 400
  EXPECT_FALSE(refused());
  delete_path("/ram/c");
  // Drops the ROM written by the accepted call, so refused() can again compare against "keep".
  out->length = out->cursor = 4;

  // "a..b" is a plain name: written, and read back by the reader.
  ASSERT_TRUE(put("/ram/c/a..b", "1"));
  EXPECT_FALSE(refused());
  // The written ROM begins after the 4-byte "keep" prefix.
  EXPECT_EQ(payload_of(buffer_text(out).substr(4)), entry("a..b", "1"));
  delete_path("/ram/c");
  out->length = out->cursor = 4;

  char name[32];
  // The loop is inclusive, so it makes ROM_MAX_ENTRIES + 1 files, one more than the limit.
  for (int i = 0; i <= ROM_MAX_ENTRIES; i++) {
    snprintf(name, sizeof name, "/ram/c/%05d", i);
    ASSERT_TRUE(put(name, ""));
  }
  EXPECT_TRUE(refused());
  delete_path("/ram/c");

  // The contents alone already reach ROM_MAX_PAYLOAD; the name and length bytes push the payload
  // past it.
  ASSERT_TRUE(put("/ram/c/huge", std::string(ROM_MAX_PAYLOAD, 'h')));
  EXPECT_TRUE(refused());
  destroy_buffer(folder);
  destroy_buffer(out);
}

TEST_F(Rom, OverlongDestinationPathsAreSkipped) {
  std::string dest = "/ram";
  // The destination is 4 + 4 × 201 = 808 characters. Joined with the 300-character name it is
  // skipped, while ok still fits.
  for (int i = 0; i < 4; i++) dest += "/" + std::string(200, char('a' + i));
  std::string p = entry(std::string(300, 'z'), "1") + entry("ok", "2");
  unpack(dest.c_str(), rom_of(p));
  EXPECT_EQ(get((dest + "/ok").c_str()), "2");
  // A count of 1 shows that the skipped z entry left nothing behind.
  EXPECT_EQ(pdisk_count_slots_by_kind(PFILE_RAM), 1);
}
