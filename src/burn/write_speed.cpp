#include "burn/write_speed.h"

#include <cctype>

namespace velmora {

namespace {

// The offered speeds carry one decimal ("2.4x"); a request of 2.4 is that speed.
constexpr double kSameSpeed = 1e-6;
// More digits than any speed has: the number is no speed.
constexpr size_t kMostDigits = 6;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The decimal number at the start of text ("12", "2.4"), and how many
// characters it took; nothing where text does not start with one.
std::optional<double> leading_number(std::string_view text, size_t& used)
{
    size_t i = 0;
    double value = 0;
    while (i < text.size() && is_digit(text[i]) && i < kMostDigits)
        value = value * 10 + (text[i++] - '0');
    if (i == 0 || (i < text.size() && is_digit(text[i])))
        return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        size_t k = i + 1;
        double scale = 0.1;
        while (k < text.size() && is_digit(text[k]) && k - i <= kMostDigits) {
            value += (text[k++] - '0') * scale;
            scale /= 10;
        }
        if (k == i + 1 || (k < text.size() && is_digit(text[k])))
            return std::nullopt; // "4." or too many decimals
        i = k;
    }
    used = i;
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<SpeedRequest> parse_speed_request(std::string_view text)
{
    if (equals_ignoring_case(text, "max"))
        return SpeedRequest{true, 0};
    size_t used = 0;
    const std::optional<double> factor = leading_number(text, used);
    if (!factor || *factor <= 0)
        return std::nullopt;
    const std::string_view rest = text.substr(used);
    if (!rest.empty() && rest != "x" && rest != "X")
        return std::nullopt;
    return SpeedRequest{false, *factor};
}

double speed_factor(const SpeedRecord& record)
{
    size_t used = 0;
    const std::optional<double> factor = leading_number(record.text, used);
    return factor && used < record.text.size() && (record.text[used] == 'x' || record.text[used] == 'X') ? *factor : 0;
}

SpeedChoice choose_write_speed(const SpeedList& list, const SpeedRequest& request)
{
    const SpeedRecord* fastest = nullptr;
    const SpeedRecord* slowest = nullptr;
    const SpeedRecord* below = nullptr; // the fastest at or below the request
    for (const SpeedRecord& r : list) {
        const double f = speed_factor(r);
        if (!fastest || f > speed_factor(*fastest))
            fastest = &r;
        if (!slowest || f < speed_factor(*slowest))
            slowest = &r;
        if (f <= request.factor + kSameSpeed && (!below || f > speed_factor(*below)))
            below = &r;
    }
    if (!fastest)
        return {};
    if (request.fastest)
        return {fastest, true, false};
    if (!below)
        return {slowest, false, true};
    return {below, speed_factor(*below) > request.factor - kSameSpeed, false};
}

} // namespace velmora
