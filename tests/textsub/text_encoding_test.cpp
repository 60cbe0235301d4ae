// Subtitle files' bytes to UTF-8: byte order marks, UTF-8 without one, the
// legacy character sets by name, and what is refused as no text.

#include "textsub/text_encoding.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmora;
using namespace velmora::textsub;
using namespace std::string_literals;

// Passes raw bytes and a character set name to decode_subtitle_text, then compares the UTF-8 text,
// the encoding reported, the notes or the Error. A byte order mark or valid UTF-8 decides first in
// these cases, and the named set, or windows-1252 if none is named, serves for the rest.
TEST(TextEncoding, ReadsEachEncodingAsUtf8)
{
    // Rows holding NUL bytes carry the s suffix, which keeps the literal's full length. In the
    // first UTF-16LE row the units D83D and DE00 are a surrogate pair: 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, or F0 9F 98 80 in UTF-8.
    const struct {
        std::string bytes;
        const char* charset;
        const char* text;
        const char* encoding;
    } cases[] = {
        {"Grüße\r\nzwei\rdrei\n", "", "Grüße\nzwei\ndrei\n", "UTF-8"},
        {"\xEF\xBB\xBF"
         "Grüße",
         "", "Grüße", "UTF-8"},
        {"\xFF\xFE"
         "G\0\xFC\0\x3D\xD8\x00\xDE"s,
         "", "Gü\xF0\x9F\x98\x80", "UTF-16LE"},
        {"\xFE\xFF\0G\0\xFC"s, "", "Gü", "UTF-16BE"},
        {"G\0\xFC\0"s, "utf-16le", "Gü", "UTF-16LE"},
        // Not UTF-8: Windows-1252 unless a set is named.
        {"Gr\xFC\xDF"
         "e \x80 \x93"
         "a\x94",
         "", "Grüße € “a”", "windows-1252"},
        {"\x8A\x9A\xE8", "windows-1250", "Ššč", "windows-1250"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2 \xA8", "CP1251", "Привет Ё", "windows-1251"},
        {"\xE1\xEB\xDF", "ISO_8859-1", "áëß", "iso-8859-1"},
        {"\xA9\xB9\xE8", "latin2", "Ššč", "iso-8859-2"},
        {"\xA4\xBD", "iso-8859-15", "€œ", "iso-8859-15"},
        {"\xE3\xE5\xE9\xE1", "windows-1253", "γεια", "windows-1253"},
        // A UTF-8 file stays UTF-8 whatever set is named for legacy files.
        {"Grüße", "windows-1251", "Grüße", "UTF-8"},
        // A DOS end-of-file mark and stray controls go.
        {"a\x01"
         "b\x1A",
         "", "ab", "UTF-8"},
    };
    for (const auto& c : cases) {
        const DecodedText d = decode_subtitle_text(c.bytes, c.charset);
        EXPECT_EQ(d.utf8, c.text) << c.text;
        EXPECT_EQ(d.encoding, c.encoding) << c.text;
    }
}

TEST(TextEncoding, SaysWhatItGuessedOrCouldNotRead)
{
    const DecodedText guessed = decode_subtitle_text("caf\xE9");
    ASSERT_EQ(guessed.notes.size(), 1u);
    EXPECT_NE(guessed.notes[0].find("read as windows-1252"), std::string::npos) << guessed.notes[0];

    // 0x81 has no character in windows-1252, so it becomes U+FFFD (EF BF BD) and is noted even
    // though the set was named. Offsets count from 0.
    const DecodedText undefined = decode_subtitle_text("a\x81z", "windows-1252");
    EXPECT_EQ(undefined.utf8, "a\xEF\xBF\xBDz");
    ASSERT_EQ(undefined.notes.size(), 1u);
    EXPECT_NE(undefined.notes[0].find("0x81 at byte 1"), std::string::npos) << undefined.notes[0];

    EXPECT_TRUE(decode_subtitle_text("plain").notes.empty());
    EXPECT_EQ(decode_subtitle_text("a\x02"
                                   "b")
                  .notes,
              std::vector<std::string>{"1 control character left out"});
}

TEST(TextEncoding, RefusesWhatIsNoText)
{
    // FF FE 00 00 also starts with the UTF-16LE mark, yet must be reported as UTF-32. The
    // surrogate's offset counts from after the mark, while the UTF-8 offset includes it: three
    // mark bytes and "ok " put C3 at byte 6. C0 AF is an overlong form, which UTF-8 forbids.
    const struct {
        std::string bytes;
        const char* charset;
        const char* reason;
    } cases[] = {
        {"1\n00:00:01,000\0\0\x7F"s, "", "it holds NUL bytes, so it is not text"},
        {"\xFF\xFE"
         "a\0\0\0"s,
         "", "it holds NUL characters"},
        {"\xFF\xFE"
         "\x00\xD8"
         "a\0"s,
         "", "an unpaired surrogate 0xD800 at byte 0"},
        {"\xFF\xFE\0\0a\0\0\0"s, "", "UTF-32"},
        {"\xEF\xBB\xBF"
         "ok \xC3(",
         "", "it is not UTF-8 text after its byte order mark (byte 6)"},
        {"ok \xC0\xAF", "utf-8", "it is not UTF-8 text (byte 3)"},
        {"text", "koi8-r", "unknown character set \"koi8-r\" (known: UTF-8"},
    };
    for (const auto& c : cases) {
        try {
            decode_subtitle_text(c.bytes, c.charset);
            ADD_FAILURE() << "read: " << c.reason;
        } catch (const Error& e) {
            // The reason is looked for anywhere in the message, so text around it may change.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // Names match whatever their case, with an underscore taken as a hyphen.
    EXPECT_TRUE(is_known_charset("Windows_1250"));
    EXPECT_FALSE(is_known_charset("ebcdic"));
}

} // namespace
