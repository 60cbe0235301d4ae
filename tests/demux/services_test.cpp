// Broadcast recordings: several services in one PAT, their SDT names, the
// codecs DVB and ATSC tables name with descriptors, and languages.

#include "common/error.h"
#include "demux/probe.h"
#include "demux/stream_details.h"
#include "support/ts_builder.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

struct Probed {
    int result = 0;
    ProbedInput probed;
    InputCatalogue* catalogue = nullptr;
    std::string error;
    Probed(const std::string& name, const Bytes& bytes, int program = 0)
    {
        const auto path = write_temp(name, bytes);
        try {
            probed = probe_input(path.string(), program);
            catalogue = probed.catalogue.get();
            result = catalogue ? 0 : -1;
        } catch (const Error& e) {
            error = innermost_text(e);
            result = -2;
        }
    }
};

void pad(TsFile& ts)
{
    uint8_t cc = 0;
    for (int i = 0; i < 8; ++i)
        ts.add(make_packet({.pid = 0x1FFF, .continuity = cc++, .payload = Bytes(184, 0xFF)}));
}

// push_back, not insert: GCC 12 warns wrongly about inserts into short vectors.
void append(Bytes& to, const Bytes& from)
{
    for (uint8_t b : from)
        to.push_back(b);
}

// A PMT whose program_number is its service id.
Bytes pmt_of(uint16_t program, uint16_t pcr_pid, const std::vector<PmtStream>& streams)
{
    Bytes pmt = make_pmt(pcr_pid, {}, streams);
    pmt[3] = uint8_t(program >> 8);
    pmt[4] = uint8_t(program);
    pmt.resize(pmt.size() - 4);
    const uint32_t crc = crc32_mpeg(pmt.data(), pmt.size());
    for (int k = 3; k >= 0; --k)
        pmt.push_back(uint8_t(crc >> (8 * k)));
    return pmt;
}

// An SDT naming the services (character table byte 0x05 before one name).
Bytes sdt_of(const std::vector<std::pair<uint16_t, std::string>>& names)
{
    Bytes body = {0x00, 0x01, 0xFF}; // original_network_id, reserved
    for (const auto& [id, name] : names) {
        Bytes descriptor = {0x48, 0, 0x01, 0x03, 'D', 'V', 'B', uint8_t(name.size())};
        for (char c : name)
            descriptor.push_back(uint8_t(c));
        descriptor[1] = uint8_t(descriptor.size() - 2);
        append(body, {uint8_t(id >> 8), uint8_t(id), 0xFC, uint8_t(0x80 | (descriptor.size() >> 8)),
                      uint8_t(descriptor.size())});
        append(body, descriptor);
    }
    return make_section(0x42, 1, body);
}

Bytes language(const char* code) { return {0x0A, 0x04, uint8_t(code[0]), uint8_t(code[1]), uint8_t(code[2]), 0x00}; }

// Program 0 (the NIT) first, then a radio service, then a TV service.
TsFile two_services()
{
    TsFile ts;
    uint8_t cc = 0, cc_pmt = 0, cc_pmt2 = 0, cc_sdt = 0;
    ts.add(packetize_section(0, make_pat({{0, 0x10}, {4006, 0x64}, {28106, 0x65}}), cc));
    ts.add(packetize_section(0x64, pmt_of(4006, 0x201, {{0x03, 0x201, language("deu")}}), cc_pmt));
    ts.add(packetize_section(0x65,
                             pmt_of(28106, 0x101,
                                    {{0x02, 0x101, {}},
                                     {0x04, 0x102, language("deu")},
                                     {0x06, 0x103, Bytes{0x6A, 0x01, 0x00, 0x0A, 0x04, 'e', 'n', 'g', 0x00}},
                                     {0x06, 0x104, Bytes{0x56, 0x05, 'd', 'e', 'u', 0x09, 0x00}}}),
                             cc_pmt2));
    Bytes sdt = sdt_of({{4006, "Radio Eins"},
                        {28106, "\x05"
                                "Das Erste"}});
    ts.add(packetize_section(0x11, sdt, cc_sdt));
    pad(ts);
    return ts;
}

TEST(ServicesTest, EveryServiceIsListedAndTheFirstWithVideoIsChosen)
{
    Probed p("services.ts", two_services().bytes());
    ASSERT_EQ(p.result, 0) << p.error;
    const InputCatalogue& c = *p.catalogue;
    ASSERT_EQ(c.programs.size(), 2u);
    EXPECT_EQ(c.programs[0].program_number, 4006);
    EXPECT_EQ(c.programs[0].pmt_pid, 0x64);
    EXPECT_EQ(c.programs[0].service_name, "Radio Eins");
    EXPECT_FALSE(c.programs[0].has_video);
    EXPECT_EQ(c.programs[1].program_number, 28106);
    EXPECT_EQ(c.programs[1].service_name, "Das Erste"); // the character-table byte is dropped
    EXPECT_TRUE(c.programs[1].has_video);
    EXPECT_EQ(c.program_number, 28106);

    ASSERT_EQ(c.stream_count, 5);
    struct Row {
        uint16_t pid;
        int program;
        int stream_type;
        int selected;
        int converted;
        const char* language;
        const char* reason;
    };
    const Row rows[] = {
        {0x201, 4006, 0x03, 0, 1, "deu", "belongs to service 4006, not the chosen one"},
        {0x101, 28106, 0x02, 1, 0, "", ""},
        {0x102, 28106, 0x04, 1, 1, "deu", "converted to AC-3"},
        {0x103, 28106, 0x81, 1, 0, "eng", ""},                          // private data with the DVB AC-3 descriptor
        {0x104, 28106, 0x00, 0, 0, "deu", "teletext is not converted"}, // its descriptor names the language
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const StreamInfo& s = c.streams[i];
        EXPECT_EQ(s.pid, rows[i].pid);
        EXPECT_EQ(s.program_number, rows[i].program);
        EXPECT_EQ(s.stream_type, rows[i].stream_type);
        EXPECT_EQ(s.selected, rows[i].selected);
        EXPECT_EQ(s.converted, rows[i].converted);
        EXPECT_EQ(s.language, rows[i].language);
        EXPECT_EQ(s.reason, rows[i].reason);
    }
    EXPECT_EQ(c.streams[3].input_stream_type, 0x06);
    EXPECT_EQ(c.streams[4].name, "DVB Teletext Stream");
}

TEST(ServicesTest, AProgramNumberChoosesTheServiceAndAnUnknownOneIsRefused)
{
    Probed radio("radio.ts", two_services().bytes(), 4006);
    ASSERT_EQ(radio.result, 0) << radio.error;
    EXPECT_EQ(radio.catalogue->program_number, 4006);
    EXPECT_EQ(radio.catalogue->streams[0].selected, 1);
    EXPECT_EQ(radio.catalogue->streams[1].selected, 0);
    EXPECT_EQ(radio.catalogue->streams[1].reason, "belongs to service 28106, not the chosen one");

    // Choosing again on the kept catalogue gives the probe's own selection back.
    choose_service(*radio.catalogue, 28106);
    EXPECT_EQ(radio.catalogue->streams[0].selected, 0);
    EXPECT_EQ(radio.catalogue->streams[1].selected, 1);
    EXPECT_EQ(radio.catalogue->streams[2].reason, "converted to AC-3");
    EXPECT_EQ(radio.catalogue->streams[4].selected, 0);

    Probed missing("missing.ts", two_services().bytes(), 7);
    EXPECT_EQ(missing.result, -2);
    EXPECT_EQ(missing.error, kNoSuchService);
}

TEST(ServicesTest, DescriptorsNameTheCodecOfPrivateStreams)
{
    auto reg = [](const char* id) {
        return Bytes{0x05, 0x04, uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3])};
    };
    struct Case {
        uint8_t type;
        Bytes descriptors;
        uint8_t named;
        DiscUse use;
        const char* name;
    };
    const Case cases[] = {
        {0x06, {0x6A, 0x01, 0x00}, 0x81, DiscUse::written, "Dolby Digital Audio Stream"},
        {0x06, {0x7A, 0x01, 0x00}, 0x84, DiscUse::written, "Dolby Digital Plus Audio Stream"},
        {0x06, {0x7B, 0x01, 0x00}, 0x82, DiscUse::written, "DTS Audio Stream"},
        {0x06, {0x7C, 0x01, 0x00}, 0x0F, DiscUse::converted, "AAC Audio Stream (ADTS)"},
        {0x06, {0x59, 0x08, 'd', 'e', 'u', 0x10, 0, 1, 0, 1}, 0x06, DiscUse::graphics, "DVB Subtitle Stream"},
        {0x06, reg("AC-3"), 0x81, DiscUse::written, "Dolby Digital Audio Stream"},
        {0x06, reg("EAC3"), 0x84, DiscUse::written, "Dolby Digital Plus Audio Stream"},
        {0x06, reg("DTS2"), 0x82, DiscUse::written, "DTS Audio Stream"},
        {0x87, reg("EAC3"), 0x84, DiscUse::written, "Dolby Digital Plus Audio Stream"},
        {0x87, {}, 0x84, DiscUse::written, "Dolby Digital Plus Audio Stream"}, // ATSC E-AC-3
        {0x06, {}, 0x06, DiscUse::refused, "Unknown type of Stream"},
        {0x06, reg("HDMV"), 0x06, DiscUse::refused, "Unknown type of Stream"},
        {0x0F, {}, 0x0F, DiscUse::converted, "AAC Audio Stream (ADTS)"},
        {0x11, {}, 0x11, DiscUse::converted, "AAC Audio Stream (LATM)"},
        {0x03, {}, 0x03, DiscUse::converted, "MPEG1 Audio Stream"},
        {0x24, {}, 0x24, DiscUse::reencoded, "HEVC Video Stream"},
        {0x05, {}, 0x05, DiscUse::refused, "Private Sections (data)"},
        {0x90, reg("HDMV"), 0x90, DiscUse::written, "Presentation Graphics Stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
        EsEntry e = EsEntry::made_up(c.type, 0x100);
        e.es_bytes[3] = uint8_t(0xF0 | (c.descriptors.size() >> 8));
        e.es_bytes[4] = uint8_t(c.descriptors.size());
        append(e.es_bytes, c.descriptors);
        recognise_table_entry(e);
        EXPECT_EQ(e.stream_type(), c.named);
        EXPECT_EQ(e.input_stream_type, c.type);
        EXPECT_EQ(disc_use(e), c.use);
        EXPECT_EQ(codec_name(e), c.name);
        if (c.use == DiscUse::refused) {
            EXPECT_FALSE(disc_use_reason(e).empty());
            EXPECT_EQ(disc_use_reason(e).find("  "), std::string::npos);
        }
    }
    // The label names PID, codec and the input's own type number.
    EsEntry teletext = EsEntry::made_up(0x06, 0x104);
    teletext.es_bytes[4] = 2;
    append(teletext.es_bytes, {0x56, 0x00});
    recognise_table_entry(teletext);
    EXPECT_EQ(stream_label(teletext), "PID 0x0104 (DVB Teletext Stream, stream type 0x06)");
}

// One channel of an ATSC virtual channel table: its UTF-16 short name and
// program_number, with `descriptors`.
Bytes vct_channel(const std::u16string& name, uint16_t program, const Bytes& descriptors = {})
{
    Bytes c;
    for (size_t k = 0; k < 7; ++k) {
        const char16_t u = k < name.size() ? name[k] : 0;
        append(c, {uint8_t(u >> 8), uint8_t(u)});
    }
    append(c, {0xF0, 0x07, 0x41, 0x04, 0, 0, 0, 0, 0x0C, 0x01, uint8_t(program >> 8), uint8_t(program), 0x0D, 0xC2,
               0x00, 0x01, uint8_t(0xFC | (descriptors.size() >> 8)), uint8_t(descriptors.size())});
    append(c, descriptors);
    return c;
}

// An ATSC recording sends no SDT: its services are named by the terrestrial
// (or cable) virtual channel table on PID 0x1FFB, past the other PSIP tables.
TEST(ServicesTest, AtscChannelNamesFromTheVirtualChannelTable)
{
    for (uint8_t table : {uint8_t(0xC8), uint8_t(0xC9)}) {
        SCOPED_TRACE(int(table));
        TsFile ts;
        uint8_t cc = 0, cc_pmt = 0, cc_pmt2 = 0, cc_psip = 0;
        ts.add(packetize_section(0, make_pat({{3, 0x30}, {4, 0x31}}), cc));
        ts.add(packetize_section(0x1FFB, make_section(0xC7, 0, {0x00, 0x00, 0x00, 0xF0, 0x00}), cc_psip)); // MGT
        Bytes body = {0x00, 0x02};
        append(body, vct_channel(u"WXYZ-HD", 3, {0xA0, 0x03, 0x01, 0x00, 0x00}));
        append(body, vct_channel(u"Canal Ñ", 4));
        append(body, {0xFC, 0x00});
        ts.add(packetize_section(0x1FFB, make_section(table, 0x0815, body), cc_psip));
        ts.add(packetize_section(0x30, pmt_of(3, 0x101, {{0x02, 0x101, {}}, {0x81, 0x102, {}}}), cc_pmt));
        ts.add(packetize_section(0x31, pmt_of(4, 0x201, {{0x02, 0x201, {}}}), cc_pmt2));
        pad(ts);
        Probed p("atsc.ts", ts.bytes());
        ASSERT_EQ(p.result, 0) << p.error;
        ASSERT_EQ(p.catalogue->programs.size(), 2u);
        EXPECT_EQ(p.catalogue->programs[0].service_name, "WXYZ-HD");
        EXPECT_EQ(p.catalogue->programs[1].service_name, "Canal \xC3\x91");
    }
}

// A capture of tables only (an EPG feed): the PAT names services whose
// tables and streams never come. Refused with that reason.
TEST(ServicesTest, TablesOnlyAreRefusedWithTheirReason)
{
    TsFile ts;
    uint8_t cc = 0;
    ts.add(packetize_section(0, make_pat({{0, 0x10}, {8807, 0x200}, {8808, 0x201}}), cc));
    pad(ts);
    Probed p("tables.ts", ts.bytes());
    EXPECT_EQ(p.result, -1);
    EXPECT_STREQ(p.probed.no_streams, kTablesOnlyMessage);
}

// One ISO 639 descriptor may list several languages: the first is the
// stream's, the others are shown in its details; a damaged length is skipped
// whole and never read past.
TEST(ServicesTest, SeveralLanguagesInOneDescriptor)
{
    struct Case {
        Bytes descriptors;
        const char* language;
        const char* details;
    };
    const Case cases[] = {
        {{0x0A, 0x08, 'd', 'e', 'u', 0x00, 'e', 'n', 'g', 0x03}, "deu", "deu, also eng (audio description)"},
        {{0x0A, 0x08, 'E', 'N', 'G', 0x00, 'f', 'r', 'a', 0x00}, "eng", "eng, also fra"}, // dual mono
        {{0x0A, 0x04, 'e', 'n', 'g', 0x03}, "eng", "eng (audio description)"},
        // A length of 5 or 0 is skipped; a sound one after it counts.
        {{0x0A, 0x05, 'd', 'e', 'u', 0x00, 'e', 0x0A, 0x04, 'f', 'r', 'a', 0x00}, "fra", "fra"},
        {{0x0A, 0x00, 0x0A, 0x04, 'f', 'r', 'a', 0x00}, "fra", "fra"},
        // A length past the loop's end.
        {{0x0A, 0x08, 'd', 'e', 'u', 0x00}, "", ""},
        // Only the first descriptor counts.
        {{0x0A, 0x04, 'd', 'e', 'u', 0x00, 0x0A, 0x04, 'e', 'n', 'g', 0x00}, "deu", "deu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        EsEntry e = EsEntry::made_up(0x03, 0x100);
        e.es_bytes[4] = uint8_t(c.descriptors.size());
        append(e.es_bytes, c.descriptors);
        recognise_table_entry(e);
        EXPECT_EQ(e.language, c.language);
        EXPECT_EQ(stream_details(e), c.details);
    }
}

// DVB's supplementary audio descriptor (an extension descriptor, tag 0x7F,
// extension 0x06) names the language of a stream whose ISO 639 code is one
// for local use or missing, and marks audio description and clean audio.
TEST(ServicesTest, SupplementaryAudioDescriptorNamesTheLanguageOfALocalCode)
{
    struct Case {
        Bytes descriptors;
        const char* language;
        const char* details;
    };
    // flags: mix_type, editorial_classification (5 bits), reserved, language_code_present
    const uint8_t described = 0x80 | (0x01 << 2) | 0x01, clean_audio = (0x02 << 2) | 0x01, main_audio = 0x01;
    const Case cases[] = {
        {{0x0A, 0x04, 'q', 'a', 'd', 0x00, 0x7F, 0x05, 0x06, described, 'f', 'r', 'a'},
         "fra",
         "fra (audio description)"},
        {{0x7F, 0x05, 0x06, main_audio, 'd', 'e', 'u'}, "deu", "deu"},
        {{0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x7F, 0x05, 0x06, clean_audio, 'e', 'n', 'g'},
         "eng",
         "eng (for the hearing impaired)"},
        // A real ISO 639 code is kept; the classification still shows.
        {{0x0A, 0x04, 'd', 'e', 'u', 0x00, 0x7F, 0x05, 0x06, described, 'f', 'r', 'a'},
         "deu",
         "deu (audio description)"},
        // No language in the descriptor, one cut short, another extension: the code stays.
        {{0x0A, 0x04, 'q', 'a', 'a', 0x00, 0x7F, 0x02, 0x06, 0x80 | (0x01 << 2)}, "qaa", "qaa (audio description)"},
        {{0x0A, 0x04, 'q', 'a', 'd', 0x00, 0x7F, 0x04, 0x06, described, 'f', 'r'}, "qad", "qad (audio description)"},
        {{0x0A, 0x04, 'q', 'a', 'd', 0x00, 0x7F, 0x05, 0x07, described, 'f', 'r', 'a'}, "qad", "qad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        EsEntry e = EsEntry::made_up(0x03, 0x100);
        e.es_bytes[4] = uint8_t(c.descriptors.size());
        append(e.es_bytes, c.descriptors);
        recognise_table_entry(e);
        EXPECT_EQ(e.language, c.language);
        EXPECT_EQ(stream_details(e), c.details);
    }
}

// Subtitles are listed with the language and type of their descriptor's
// first entry; DVB ones are converted, teletext is not.
TEST(ServicesTest, SubtitleDescriptorsGiveLanguageAndType)
{
    struct Case {
        Bytes descriptors;
        const char* language;
        DiscUse use;
        const char* details;
        const char* reason;
    };
    const Case cases[] = {
        {{0x59, 0x08, 'd', 'e', 'u', 0x10, 0, 1, 0, 1},
         "deu",
         DiscUse::graphics,
         "deu, normal",
         "converted to presentation graphics"},
        {{0x59, 0x10, 'F', 'R', 'A', 0x24, 0, 2, 0, 2, 'e', 'n', 'g', 0x10, 0, 3, 0, 3},
         "fra",
         DiscUse::graphics,
         "fra, for the hard of hearing",
         "converted to presentation graphics"},
        // An ISO 639 descriptor names the language first.
        {{0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x59, 0x08, 'd', 'e', 'u', 0x20, 0, 1, 0, 1},
         "eng",
         DiscUse::graphics,
         "eng, for the hard of hearing",
         "converted to presentation graphics"},
        {{0x56, 0x05, 'n', 'o', 'r', 0x10, 0x88}, "nor", DiscUse::refused, "nor", "teletext is not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        EsEntry e = EsEntry::made_up(0x06, 0x100);
        e.es_bytes[4] = uint8_t(c.descriptors.size());
        append(e.es_bytes, c.descriptors);
        recognise_table_entry(e);
        EXPECT_EQ(e.language, c.language);
        EXPECT_EQ(disc_use(e), c.use);
        EXPECT_EQ(stream_details(e), c.details);
        EXPECT_EQ(disc_use_reason(e), c.reason);
    }
}

TEST(ServicesTest, AudioHeadersGiveLayerChannelsAndRate)
{
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo; Layer III, 44.1 kHz, mono;
    // MPEG-2 Layer II at 24 kHz.
    const auto mp2 = mpeg_audio_header(Bytes{0x00, 0xFF, 0xFD, 0xA4, 0x00}.data(), 5);
    ASSERT_TRUE(mp2);
    EXPECT_EQ(mp2->layer, 2);
    EXPECT_EQ(mp2->sample_rate, 48000);
    EXPECT_EQ(mp2->channels, 2);
    const auto mp3 = mpeg_audio_header(Bytes{0xFF, 0xFB, 0x90, 0xC0}.data(), 4);
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->layer, 3);
    EXPECT_EQ(mp3->sample_rate, 44100);
    EXPECT_EQ(mp3->channels, 1);
    const auto lsf = mpeg_audio_header(Bytes{0xFF, 0xF5, 0x84, 0x00}.data(), 4);
    ASSERT_TRUE(lsf);
    EXPECT_EQ(lsf->sample_rate, 24000);
    // Reserved layer and rate are no header.
    EXPECT_FALSE(mpeg_audio_header(Bytes{0xFF, 0xF9, 0x90, 0x00}.data(), 4));
    EXPECT_FALSE(mpeg_audio_header(Bytes{0xFF, 0xFD, 0x9C, 0x00}.data(), 4));

    // ADTS: AAC LC, 44.1 kHz (index 4), 2 channels.
    const auto adts = adts_header(Bytes{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}.data(), 7);
    ASSERT_TRUE(adts);
    EXPECT_EQ(adts->sample_rate, 44100);
    EXPECT_EQ(adts->channels, 2);

    // LATM: AudioMuxElement with a StreamMuxConfig (version 0) whose
    // AudioSpecificConfig is HE-AAC (object type 5), 24 kHz core, stereo,
    // 48 kHz with SBR.
    //   useSameStreamMux 0, audioMuxVersion 0, allStreamsSameTimeFraming 1,
    //   numSubFrames 0, numProgram 0, numLayer 0, then the ASC 00101 0110 0010 0011 00010.
    const Bytes latm = {0x56, 0xE0, 0x10, 0x20, 0x00, 0x2B, 0x11, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto he = latm_header(latm.data(), latm.size());
    ASSERT_TRUE(he);
    EXPECT_TRUE(he->he);
    EXPECT_EQ(he->channels, 2);
    EXPECT_EQ(he->sample_rate, 48000);
}

} // namespace

// Streams of a live recording that cannot go on the disc although the PMT
// lists them: one whose packets never come (a second language the
// broadcaster lists and does not send) would be an empty track, one whose
// packets are all scrambled (saved without descrambling) noise. Each is
// listed and left out with the reason. A file of tables alone (the tests
// above) leaves its streams as they are.
TEST(ServicesTest, AnnouncedStreamsThatSendNothingOrOnlyScrambledPacketsAreLeftOut)
{
    const auto recording = [](bool audio_scrambled) {
        TsFile ts;
        uint8_t cc = 0, cc_pmt = 0, cc_video = 0, cc_audio = 0;
        ts.add(packetize_section(0, make_pat({{1, 0x1000}}), cc));
        ts.add(packetize_section(0x1000, pmt_of(1, 0x100, {{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x81, 0x102, {}}}),
                                 cc_pmt));
        for (int k = 0; k < 50; ++k) {
            for (const Bytes& p : packetize_pes(0x100, make_pes(0xE0, 90000 + 3600 * k, Bytes(300, 0x11)), cc_video,
                                                27000000 + 108000 * uint64_t(k)))
                ts.add(p);
            for (Bytes p : packetize_pes(0x101, make_pes(0xBD, 90000 + 3600 * k, Bytes(100, 0x22)), cc_audio)) {
                if (audio_scrambled)
                    p[3] |= 0xC0; // transport_scrambling_control: the odd key
                ts.add(p);
            }
        }
        return ts.bytes();
    };
    const std::string silent = "the recording sends none of its packets in its first minutes (its tables "
                               "announce it, but it is not sent)";
    const std::string scrambled =
        "it is scrambled (encrypted by the broadcaster): the recording must be descrambled first";
    for (const bool audio_scrambled : {false, true}) {
        Probed p(audio_scrambled ? "scrambled_stream.ts" : "silent_stream.ts", recording(audio_scrambled));
        ASSERT_EQ(p.result, 0) << p.error;
        ASSERT_EQ(p.catalogue->streams.size(), 3u);
        const std::vector<StreamInfo>& streams = p.catalogue->streams;
        EXPECT_EQ(streams[0].selected, 1);
        EXPECT_EQ(streams[1].selected, audio_scrambled ? 0 : 1);
        EXPECT_EQ(streams[1].reason, audio_scrambled ? scrambled : "");
        EXPECT_EQ(streams[2].selected, 0);
        EXPECT_EQ(streams[2].reason, silent);
    }
}

// Scrambled throughout, a recording completes no PES packet: its streams are
// all left out with the reason (and the probe does not read it to its end
// looking for their attributes).
TEST(ServicesTest, ARecordingScrambledThroughoutHasEveryStreamLeftOut)
{
    TsFile ts;
    uint8_t cc = 0, cc_pmt = 0, cc_video = 0, cc_audio = 0;
    ts.add(packetize_section(0, make_pat({{1, 0x1000}}), cc));
    ts.add(packetize_section(0x1000, pmt_of(1, 0x100, {{0x1B, 0x100, {}}, {0x81, 0x101, {}}}), cc_pmt));
    for (int k = 0; k < 50; ++k) {
        std::vector<Bytes> packets = packetize_pes(0x100, make_pes(0xE0, 90000 + 3600 * k, Bytes(300, 0x11)), cc_video,
                                                   27000000 + 108000 * uint64_t(k));
        for (const Bytes& p : packetize_pes(0x101, make_pes(0xBD, 90000 + 3600 * k, Bytes(100, 0x22)), cc_audio))
            packets.push_back(p);
        for (Bytes& p : packets) {
            p[3] |= 0x80; // transport_scrambling_control: the even key
            ts.add(p);
        }
    }
    Probed p("scrambled_throughout.ts", ts.bytes());
    ASSERT_EQ(p.result, 0) << p.error;
    ASSERT_EQ(p.catalogue->streams.size(), 2u);
    for (const StreamInfo& s : p.catalogue->streams) {
        EXPECT_EQ(s.selected, 0) << s.pid;
        EXPECT_EQ(s.reason, "it is scrambled (encrypted by the broadcaster): the recording must be descrambled first");
    }
}
