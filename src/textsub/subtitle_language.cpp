/*
 * Finds the language of a subtitle file from its name and gives it as a three-letter code, or
 * "und" when the name tells none. language_from_file_name splits the name at its dots and picks
 * the part to try; language_of lowers that part and tries it as a language name, then as a short
 * code, then as a three-letter code. Both tables are constant and searched by halves through
 * look_up, so they must stay sorted by key, with their keys in lower case. The file itself is not
 * opened.
 */
#include "textsub/subtitle_language.h"

#include "common/iso639.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::textsub {

namespace {

// One row of a table. Both views point at string literals, which live as long as the program, so a
// code handed out by look_up stays valid. A key must be written in lower case, since the word
// looked up has been through lower; a key with a capital from A to Z would not be found.
struct Entry {
    std::string_view key;
    std::string_view code;
};

// ISO 639-1 codes (and the few other tags files are named with) as ISO
// 639-2 terminology codes, sorted.
constexpr Entry kShortCodes[] = {
    {"aa", "aar"}, {"ab", "abk"}, {"ae", "ave"}, {"af", "afr"}, {"ak", "aka"},  {"am", "amh"},  {"an", "arg"},
    {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"},  {"ba", "bak"},  {"be", "bel"},
    {"bg", "bul"}, {"bh", "bih"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"},  {"bo", "bod"},  {"br", "bre"},
    {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"}, {"chs", "zho"}, {"cht", "zho"}, {"co", "cos"},
    {"cr", "cre"}, {"cs", "ces"}, {"cu", "chu"}, {"cv", "chv"}, {"cy", "cym"},  {"da", "dan"},  {"de", "deu"},
    {"dv", "div"}, {"dz", "dzo"}, {"ee", "ewe"}, {"el", "ell"}, {"en", "eng"},  {"eo", "epo"},  {"es", "spa"},
    {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"ff", "ful"}, {"fi", "fin"},  {"fj", "fij"},  {"fo", "fao"},
    {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"},  {"gn", "grn"},  {"gu", "guj"},
    {"gv", "glv"}, {"ha", "hau"}, {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"},  {"hr", "hrv"},  {"ht", "hat"},
    {"hu", "hun"}, {"hy", "hye"}, {"hz", "her"}, {"ia", "ina"}, {"id", "ind"},  {"ie", "ile"},  {"ig", "ibo"},
    {"ii", "iii"}, {"ik", "ipk"}, {"io", "ido"}, {"is", "isl"}, {"it", "ita"},  {"iu", "iku"},  {"ja", "jpn"},
    {"jp", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kg", "kon"}, {"ki", "kik"},  {"kj", "kua"},  {"kk", "kaz"},
    {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"}, {"kr", "kau"},  {"ks", "kas"},  {"ku", "kur"},
    {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"},  {"lg", "lug"},  {"li", "lim"},
    {"ln", "lin"}, {"lo", "lao"}, {"lt", "lit"}, {"lu", "lub"}, {"lv", "lav"},  {"mg", "mlg"},  {"mh", "mah"},
    {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"},  {"ms", "msa"},  {"mt", "mlt"},
    {"my", "mya"}, {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"},  {"ng", "ndo"},  {"nl", "nld"},
    {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"},  {"oc", "oci"},  {"oj", "oji"},
    {"om", "orm"}, {"or", "ori"}, {"os", "oss"}, {"pa", "pan"}, {"pi", "pli"},  {"pl", "pol"},  {"ps", "pus"},
    {"pt", "por"}, {"qu", "que"}, {"rm", "roh"}, {"rn", "run"}, {"ro", "ron"},  {"ru", "rus"},  {"rw", "kin"},
    {"sa", "san"}, {"sc", "srd"}, {"sd", "snd"}, {"se", "sme"}, {"sg", "sag"},  {"si", "sin"},  {"sk", "slk"},
    {"sl", "slv"}, {"sm", "smo"}, {"sn", "sna"}, {"so", "som"}, {"sq", "sqi"},  {"sr", "srp"},  {"ss", "ssw"},
    {"st", "sot"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},  {"te", "tel"},  {"tg", "tgk"},
    {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"}, {"tn", "tsn"},  {"to", "ton"},  {"tr", "tur"},
    {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"}, {"ty", "tah"}, {"ug", "uig"},  {"uk", "ukr"},  {"ur", "urd"},
    {"uz", "uzb"}, {"ve", "ven"}, {"vi", "vie"}, {"vo", "vol"}, {"wa", "wln"},  {"wo", "wol"},  {"xh", "xho"},
    {"yi", "yid"}, {"yo", "yor"}, {"za", "zha"}, {"zh", "zho"}, {"zu", "zul"},
};

// The languages' English names (those of the codes above) and their own
// names, lower case (accented ones with and without their accents), sorted.
constexpr Entry kNames[] = {
    {"abkhazian", "abk"},
    {"afar", "aar"},
    {"afrikaans", "afr"},
    {"akan", "aka"},
    {"albanian", "sqi"},
    {"amharic", "amh"},
    {"arabic", "ara"},
    {"aragonese", "arg"},
    {"armenian", "hye"},
    {"assamese", "asm"},
    {"avaric", "ava"},
    {"avestan", "ave"},
    {"aymara", "aym"},
    {"azerbaijani", "aze"},
    {"bahasa indonesia", "ind"},
    {"bahasa melayu", "msa"},
    {"bambara", "bam"},
    {"bashkir", "bak"},
    {"basque", "eus"},
    {"belarusian", "bel"},
    {"bengali", "ben"},
    {"bihari languages", "bih"},
    {"bislama", "bis"},
    {"bokmål", "nob"},
    {"bosnian", "bos"},
    {"brazilian", "por"},
    {"breton", "bre"},
    {"bulgarian", "bul"},
    {"burmese", "mya"},
    {"castellano", "spa"},
    {"castilian", "spa"},
    {"catala", "cat"},
    {"catalan", "cat"},
    {"català", "cat"},
    {"central khmer", "khm"},
    {"cestina", "ces"},
    {"chamorro", "cha"},
    {"chechen", "che"},
    {"chewa", "nya"},
    {"chichewa", "nya"},
    {"chinese", "zho"},
    {"chuang", "zha"},
    {"church slavic", "chu"},
    {"church slavonic", "chu"},
    {"chuvash", "chv"},
    {"cornish", "cor"},
    {"corsican", "cos"},
    {"cree", "cre"},
    {"croatian", "hrv"},
    {"czech", "ces"},
    {"danish", "dan"},
    {"dansk", "dan"},
    {"deutsch", "deu"},
    {"dhivehi", "div"},
    {"divehi", "div"},
    {"dutch", "nld"},
    {"dzongkha", "dzo"},
    {"eesti", "est"},
    {"english", "eng"},
    {"espanol", "spa"},
    {"español", "spa"},
    {"esperanto", "epo"},
    {"estonian", "est"},
    {"euskara", "eus"},
    {"ewe", "ewe"},
    {"faroese", "fao"},
    {"fijian", "fij"},
    {"filipino", "fil"},
    {"finnish", "fin"},
    {"flemish", "nld"},
    {"francais", "fra"},
    {"français", "fra"},
    {"french", "fra"},
    {"fulah", "ful"},
    {"gaelic", "gla"},
    {"galego", "glg"},
    {"galician", "glg"},
    {"ganda", "lug"},
    {"georgian", "kat"},
    {"german", "deu"},
    {"gikuyu", "kik"},
    {"greek", "ell"},
    {"greenlandic", "kal"},
    {"guarani", "grn"},
    {"gujarati", "guj"},
    {"haitian", "hat"},
    {"haitian creole", "hat"},
    {"hausa", "hau"},
    {"hebrew", "heb"},
    {"herero", "her"},
    {"hindi", "hin"},
    {"hiri motu", "hmo"},
    {"hrvatski", "hrv"},
    {"hungarian", "hun"},
    {"icelandic", "isl"},
    {"ido", "ido"},
    {"igbo", "ibo"},
    {"indonesian", "ind"},
    {"interlingua", "ina"},
    {"interlingue", "ile"},
    {"inuktitut", "iku"},
    {"inupiaq", "ipk"},
    {"irish", "gle"},
    {"islenska", "isl"},
    {"italian", "ita"},
    {"italiano", "ita"},
    {"japanese", "jpn"},
    {"javanese", "jav"},
    {"kalaallisut", "kal"},
    {"kannada", "kan"},
    {"kanuri", "kau"},
    {"kashmiri", "kas"},
    {"kazakh", "kaz"},
    {"kikuyu", "kik"},
    {"kinyarwanda", "kin"},
    {"kirghiz", "kir"},
    {"komi", "kom"},
    {"kongo", "kon"},
    {"korean", "kor"},
    {"kuanyama", "kua"},
    {"kurdish", "kur"},
    {"kwanyama", "kua"},
    {"kyrgyz", "kir"},
    {"lao", "lao"},
    {"latin", "lat"},
    {"latino", "spa"},
    {"latvian", "lav"},
    {"latviešu", "lav"},
    {"letzeburgesch", "ltz"},
    {"lietuvių", "lit"},
    {"limburgan", "lim"},
    {"limburger", "lim"},
    {"limburgish", "lim"},
    {"lingala", "lin"},
    {"lithuanian", "lit"},
    {"luba-katanga", "lub"},
    {"luxembourgish", "ltz"},
    {"macedonian", "mkd"},
    {"magyar", "hun"},
    {"malagasy", "mlg"},
    {"malay", "msa"},
    {"malayalam", "mal"},
    {"maldivian", "div"},
    {"maltese", "mlt"},
    {"manx", "glv"},
    {"maori", "mri"},
    {"marathi", "mar"},
    {"marshallese", "mah"},
    {"moldavian", "ron"},
    {"moldovan", "ron"},
    {"mongolian", "mon"},
    {"nauru", "nau"},
    {"navaho", "nav"},
    {"navajo", "nav"},
    {"ndebele", "nbl"},
    {"ndonga", "ndo"},
    {"nederlands", "nld"},
    {"nepali", "nep"},
    {"norsk", "nor"},
    {"north ndebele", "nde"},
    {"northern sami", "sme"},
    {"norwegian", "nor"},
    {"norwegian bokmål", "nob"},
    {"norwegian nynorsk", "nno"},
    {"nuosu", "iii"},
    {"nyanja", "nya"},
    {"nynorsk", "nno"},
    {"occidental", "ile"},
    {"occitan", "oci"},
    {"ojibwa", "oji"},
    {"old bulgarian", "chu"},
    {"old church slavonic", "chu"},
    {"old slavonic", "chu"},
    {"oriya", "ori"},
    {"oromo", "orm"},
    {"ossetian", "oss"},
    {"ossetic", "oss"},
    {"pali", "pli"},
    {"panjabi", "pan"},
    {"pashto", "pus"},
    {"persian", "fas"},
    {"polish", "pol"},
    {"polski", "pol"},
    {"portugues", "por"},
    {"portuguese", "por"},
    {"português", "por"},
    {"provençal", "oci"},
    {"punjabi", "pan"},
    {"pushto", "pus"},
    {"quechua", "que"},
    {"romana", "ron"},
    {"romanian", "ron"},
    {"romansh", "roh"},
    {"română", "ron"},
    {"rundi", "run"},
    {"russian", "rus"},
    {"samoan", "smo"},
    {"sango", "sag"},
    {"sanskrit", "san"},
    {"sardinian", "srd"},
    {"scottish gaelic", "gla"},
    {"serbian", "srp"},
    {"shona", "sna"},
    {"sichuan yi", "iii"},
    {"sindhi", "snd"},
    {"sinhala", "sin"},
    {"sinhalese", "sin"},
    {"slovak", "slk"},
    {"slovencina", "slk"},
    {"slovenian", "slv"},
    {"slovenčina", "slk"},
    {"slovenščina", "slv"},
    {"somali", "som"},
    {"sotho", "sot"},
    {"south ndebele", "nbl"},
    {"spanish", "spa"},
    {"srpski", "srp"},
    {"sundanese", "sun"},
    {"suomi", "fin"},
    {"svenska", "swe"},
    {"swahili", "swa"},
    {"swati", "ssw"},
    {"swedish", "swe"},
    {"tagalog", "tgl"},
    {"tahitian", "tah"},
    {"tajik", "tgk"},
    {"tamil", "tam"},
    {"tatar", "tat"},
    {"telugu", "tel"},
    {"thai", "tha"},
    {"tibetan", "bod"},
    {"tigrinya", "tir"},
    {"tiếng việt", "vie"},
    {"tonga", "ton"},
    {"tsonga", "tso"},
    {"tswana", "tsn"},
    {"turkce", "tur"},
    {"turkish", "tur"},
    {"turkmen", "tuk"},
    {"twi", "twi"},
    {"türkçe", "tur"},
    {"uighur", "uig"},
    {"ukrainian", "ukr"},
    {"urdu", "urd"},
    {"uyghur", "uig"},
    {"uzbek", "uzb"},
    {"valencian", "cat"},
    {"venda", "ven"},
    {"vietnamese", "vie"},
    {"vlaams", "nld"},
    {"volapük", "vol"},
    {"walloon", "wln"},
    {"welsh", "cym"},
    {"western frisian", "fry"},
    {"wolof", "wol"},
    {"xhosa", "xho"},
    {"yiddish", "yid"},
    {"yoruba", "yor"},
    {"zhuang", "zha"},
    {"zulu", "zul"},
    {"íslenska", "isl"},
    {"čeština", "ces"},
    {"ελληνικά", "ell"},
    {"български", "bul"},
    {"русский", "rus"},
    {"українська", "ukr"},
    {"עברית", "heb"},
    {"العربية", "ara"},
    {"हिन्दी", "hin"},
    {"ไทย", "tha"},
    {"中文", "zho"},
    {"日本語", "jpn"},
    {"한국어", "kor"},
};
// Checked when the code is compiled, so a row put in the wrong place stops the build. The order is
// that of the bytes: "ch" stands before "chs", then come "cht" and "co". Two rows with the same
// key would pass, and look_up would give the first.
static_assert(std::ranges::is_sorted(kShortCodes, {}, &Entry::key), "kShortCodes is searched by halves");
// By bytes, the UTF-8 form of an accented letter sorts after the ASCII letters, so "català"
// belongs after "catalan" and "íslenska" after "zulu". The order of a dictionary would fail here.
static_assert(std::ranges::is_sorted(kNames, {}, &Entry::key), "kNames is searched by halves");

// Parts of a name that say what kind of subtitles the file holds, not
// their language ("film.en.forced.srt").
constexpr std::string_view kKinds[] = {"cc", "default", "forced", "full", "hi", "sdh", "sub", "subs", "subtitles"};

// A binary search over the half-open range from begin to end, which must be sorted by key. The
// result is the code of an exact match, or none; its view points into the table and not into
// `key`, so the caller may drop the key.
std::optional<std::string_view> look_up(const Entry* begin, const Entry* end, std::string_view key)
{
    const Entry* e = std::lower_bound(begin, end, key, [](const Entry& x, std::string_view k) { return x.key < k; });
    // lower_bound gives the first row not below the key, which need not be the key itself: for
    // "eng" in the short codes it is the row of "eo", and past the last row it is `end`. Testing
    // for `end` first keeps the comparison from reading beyond the table.
    if (e == end || e->key != key)
        return std::nullopt;
    return e->code;
}

// Changes A to Z and leaves the other bytes alone, so UTF-8 text stays whole. "Español" becomes
// "español" and is found; an accented capital stays as it is, and the word then misses its
// lower-case key.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The code one part of a name stands for. `codes`: short codes count (not
// for the only part of a name, which is more often a word than a language).
std::optional<std::string> language_of(std::string_view part, bool codes)
{
    const std::string word = lower(part);
    // The whole part is tried as a name before it is cut at a hyphen, so "luba-katanga" can match.
    // This step runs for either value of `codes`.
    if (const auto code = look_up(std::begin(kNames), std::end(kNames), word))
        return std::string(*code);
    // For a name of one part this ends the search: "english.srt" gives "eng", while "it.srt" is
    // taken for a title and not for Italian.
    if (!codes)
        return std::nullopt;
    // "pt-BR", "en_US", "zh-Hans": the language is the first subtag.
    const std::string primary = word.substr(0, word.find_first_of("-_"));
    // Just these words can be keys of kShortCodes, where "chs" and "cht" are the only keys of
    // three letters. By now "pt-BR" is "pt", which gives "por", and "en_US" is "en", which gives
    // "eng". A two-letter word that is not in the table ends up as none.
    if (primary.size() == 2 || primary == "chs" || primary == "cht")
        if (const auto code = look_up(std::begin(kShortCodes), std::end(kShortCodes), primary))
            return std::string(*code);
    // Handed back in lower case as it stands, without a table to map it: "ENG" gives "eng".
    if (primary.size() == 3 && is_iso639_2_code(primary))
        return primary;
    return std::nullopt;
}

} // namespace

// The last extension is dropped and the rest is split at the dots. "film.en.forced.srt" gives the
// parts "film", "en" and "forced"; "forced" is passed over as a kind, and "en" gives "eng".
std::string language_from_file_name(const std::filesystem::path& path)
{
    // The parts below are views of this string, so it has to outlive them; splitting a temporary
    // would leave them dangling.
    const std::string stem = path.stem().string();
    std::vector<std::string_view> parts;
    for (std::string_view rest = stem; !rest.empty();) {
        const size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        // Two dots in a row yield an empty part, which is no language. An empty name yields no
        // parts at all, and the loop over the parts is then not entered.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    if (parts.size() == 1)
        return language_of(parts[0], false).value_or("und");
    // From the end, past the kinds, the first part that is a language; the
    // first part is the film's own name.
    for (size_t k = parts.size(); k-- > 1;) {
        // Kinds are tested first and as whole parts, so they win over a code spelled the same:
        // "film.hi.srt" gives "und", while "film.hi-IN.srt" and "film.hindi.srt" give "hin".
        if (std::find(std::begin(kKinds), std::end(kKinds), lower(parts[k])) != std::end(kKinds))
            continue;
        // This returns whether or not a language was found, so the last part that is no kind
        // settles the answer and words further left are not tried: "the.it.crowd.srt" gives "und",
        // not "ita".
        return language_of(parts[k], true).value_or("und");
    }
    // Reached when nothing but kinds follows the first part, as in "film.forced.srt", or when
    // there are no parts.
    return "und";
}

} // namespace velmora::textsub
