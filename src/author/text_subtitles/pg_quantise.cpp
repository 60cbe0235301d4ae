#include "author/text_subtitles/pg_quantise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

namespace velmora::pg {

namespace {

// The picture's colours and how often each comes, by open addressing (a
// key of 0, transparent black, is never a colour here: it marks an empty slot).
class ColourCounts {
public:
    struct Slot {
        uint32_t key = 0;
        uint32_t count = 0;
        uint8_t id = 0;
    };

    explicit ColourCounts(size_t expected)
    {
        size_t n = 64;
        while (n < expected * 2)
            n *= 2;
        slots_.resize(n);
        recent_.fill(Recent{});
    }
    Slot& at(uint32_t key)
    {
        Recent& r = recent_[recent_index(key)];
        if (r.key == key && r.key != 0)
            return slots_[r.slot];
        if ((size_ + 1) * 2 > slots_.size())
            grow();
        const size_t i = slot(key);
        recent_[recent_index(key)] = Recent{key, uint32_t(i)};
        return slots_[i];
    }
    const Slot& find(uint32_t key) { return at(key); }
    size_t size() const { return size_; }
    std::vector<Slot>& slots() { return slots_; }

private:
    // The colours met last, by a cheap hash: anti-aliased text changes
    // colour at every edge, among a few colours.
    struct Recent {
        uint32_t key = 0, slot = 0;
    };
    static size_t recent_index(uint32_t key) { return (key * 2654435761u) >> 22; }

    size_t slot(uint32_t key)
    {
        const size_t mask = slots_.size() - 1;
        // The key's bits mixed into all of the hash's (colours of a picture
        // differ in a few of theirs).
        uint32_t h = key;
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        h ^= h >> 16;
        size_t i = h & mask;
        while (slots_[i].key != 0 && slots_[i].key != key)
            i = (i + 1) & mask;
        if (slots_[i].key == 0) {
            slots_[i].key = key;
            ++size_;
        }
        return i;
    }
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        recent_.fill(Recent{});
        size_ = 0;
        for (const Slot& s : old)
            if (s.key != 0) {
                Slot& n = slots_[slot(s.key)];
                n.count = s.count;
                n.id = s.id;
            }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    std::array<Recent, 1024> recent_;
};

// One colour of the picture in premultiplied RGBA, with its pixel count.
struct Item {
    int32_t c[4];
    uint32_t weight;
    ColourCounts::Slot* slot;
    uint32_t mean = 0; // the palette colour it becomes
};

// A palette colour in premultiplied RGBA, and the pixels it stands for.
struct Mean {
    double c[4] = {};
    double w = 0;
};

// Rounds of moving colours to their nearest mean, while there are at most
// so many colour and mean pairs (a picture of 65536 colours takes 17 million).
constexpr int kRefinements = 2;

// The colours counted at most, and the precisions tried in turn to stay
// within it: all eight bits a channel, then five, then four (65536 colours
// at most).
constexpr size_t kMaxDistinct = 65536;
constexpr std::pair<uint32_t, uint32_t> kPrecisions[] = {
    {0xFFFFFFFF, 0}, {0xF8F8F8F8, 0x04040404}, {0xF0F0F0F0, 0x08080808}};
constexpr size_t kMaxRefinedPairs = size_t(20) << 20;

struct Box {
    size_t begin = 0, end = 0;
    int axis = 0;
    double error = 0; // its extent along its axis, squared
    bool operator<(const Box& o) const { return error < o.error; }
};

// A box is split along the axis its pixels spread most on (their squared
// distances from the mean); its extent there, squared, is what it stands to
// gain from the split: the largest error any of its pixels can have.
Box measured(const std::vector<Item>& items, size_t begin, size_t end)
{
    Box b{begin, end, 0, 0};
    double w = 0, sum[4] = {}, square[4] = {};
    for (size_t k = begin; k < end; ++k) {
        const Item& it = items[k];
        w += it.weight;
        for (int a = 0; a < 4; ++a) {
            sum[a] += double(it.weight) * it.c[a];
            square[a] += double(it.weight) * it.c[a] * it.c[a];
        }
    }
    double widest = 0;
    for (int a = 0; a < 4; ++a)
        if (const double spread = square[a] - sum[a] * sum[a] / w; spread > widest) {
            widest = spread;
            b.axis = a;
        }
    int32_t lo = 255, hi = 0;
    for (size_t k = begin; k < end; ++k) {
        lo = std::min(lo, items[k].c[b.axis]);
        hi = std::max(hi, items[k].c[b.axis]);
    }
    b.error = end - begin < 2 ? 0 : double(hi - lo) * double(hi - lo);
    return b;
}

// The mean nearest to a colour: the means in order along the axis they
// spread most on, searched outward from the colour's place there until that
// axis alone puts the rest further than the nearest found.
class NearestMean {
public:
    explicit NearestMean(const std::vector<Mean>& means) : means_(means)
    {
        double widest = -1;
        for (int a = 0; a < 4; ++a) {
            double sum = 0, square = 0;
            for (const Mean& m : means) {
                sum += m.c[a];
                square += m.c[a] * m.c[a];
            }
            if (const double spread = square - sum * sum / double(means.size()); spread > widest) {
                widest = spread;
                axis_ = a;
            }
        }
        order_.resize(means.size());
        for (uint32_t m = 0; m < order_.size(); ++m)
            order_[m] = m;
        std::sort(order_.begin(), order_.end(),
                  [&](uint32_t x, uint32_t y) { return means[x].c[axis_] < means[y].c[axis_]; });
        keys_.reserve(order_.size());
        for (uint32_t m : order_)
            keys_.push_back(means[m].c[axis_]);
    }

    uint32_t nearest(const int32_t (&c)[4]) const
    {
        const size_t at = size_t(std::lower_bound(keys_.begin(), keys_.end(), double(c[axis_])) - keys_.begin());
        double best = std::numeric_limits<double>::max();
        uint32_t found = order_.empty() ? 0 : order_[std::min(at, order_.size() - 1)];
        const auto try_mean = [&](size_t k) {
            const double along = keys_[k] - c[axis_];
            if (along * along >= best)
                return false;
            const Mean& m = means_[order_[k]];
            double d = 0;
            for (int a = 0; a < 4; ++a)
                d += (c[a] - m.c[a]) * (c[a] - m.c[a]);
            if (d < best) {
                best = d;
                found = order_[k];
            }
            return true;
        };
        for (size_t k = at; k < keys_.size() && try_mean(k); ++k) {}
        for (size_t k = at; k-- > 0 && try_mean(k);) {}
        return found;
    }

private:
    const std::vector<Mean>& means_;
    int axis_ = 0;
    std::vector<uint32_t> order_;
    std::vector<double> keys_;
};

uint32_t premultiplied(uint32_t rgba, int32_t (&c)[4])
{
    const uint32_t a = rgba & 0xFF;
    c[0] = int32_t(((rgba >> 24) & 0xFF) * a / 255);
    c[1] = int32_t(((rgba >> 16) & 0xFF) * a / 255);
    c[2] = int32_t(((rgba >> 8) & 0xFF) * a / 255);
    c[3] = int32_t(a);
    return a;
}

Mean mean_of(const std::vector<Item>& items, size_t begin, size_t end)
{
    Mean m;
    for (size_t k = begin; k < end; ++k) {
        m.w += items[k].weight;
        for (int a = 0; a < 4; ++a)
            m.c[a] += double(items[k].weight) * items[k].c[a];
    }
    for (int a = 0; a < 4; ++a)
        m.c[a] /= m.w;
    return m;
}

// A mean back in straight alpha; 0 where it is transparent.
uint32_t straight(const Mean& m)
{
    const long alpha = std::lround(m.c[3]);
    if (alpha <= 0)
        return 0;
    auto channel = [&](int a) { return uint32_t(std::clamp(std::lround(m.c[a] * 255.0 / m.c[3]), 0L, 255L)); };
    return (channel(0) << 24) | (channel(1) << 16) | (channel(2) << 8) | uint32_t(std::min(alpha, 255L));
}

} // namespace

IndexedPicture quantise(const uint32_t* pixels, int width, int height, int max_colours)
{
    max_colours = std::clamp(max_colours, 1, kMaxColours);
    IndexedPicture out;
    out.width = width;
    out.height = height;
    const size_t count = size_t(width) * size_t(height);
    out.ids.assign(count, 0);
    out.colours = {0};

    // A picture of more colours than kMaxDistinct (noise, a wide gradient)
    // is counted with fewer bits a channel, each colour at the middle of its
    // step: the palette's 255 colours lose nothing by it, and the median cut
    // stays quick.
    ColourCounts counts(1024);
    uint32_t mask = 0xFFFFFFFF, middle = 0;
    for (const auto& [m, mid] : kPrecisions) {
        counts = ColourCounts(1024);
        mask = m;
        middle = mid;
        // Runs of a colour are counted here and added at its end: a slot's
        // count in memory would hold every pixel up.
        uint32_t last = 0, run = 0;
        ColourCounts::Slot* last_slot = nullptr;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t p = pixels[k];
            if ((p & 0xFF) == 0)
                continue;
            if (p != last || !last_slot) {
                if (last_slot)
                    last_slot->count += run;
                run = 0;
                if (counts.size() > kMaxDistinct)
                    break;
                last_slot = &counts.at((p & mask) | middle); // (where it stays until a colour is added)
                last = p;
            }
            ++run;
        }
        if (last_slot && counts.size() <= kMaxDistinct)
            last_slot->count += run;
        if (counts.size() <= kMaxDistinct)
            break;
    }

    std::vector<Item> items;
    items.reserve(counts.size());
    for (ColourCounts::Slot& s : counts.slots())
        if (s.key != 0) {
            Item it{};
            premultiplied(s.key, it.c);
            it.weight = s.count;
            it.slot = &s;
            items.push_back(it);
        }
    if (items.size() <= size_t(max_colours)) {
        // Every colour as it is, most used first.
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.weight > b.weight; });
        for (const Item& it : items) {
            it.slot->id = uint8_t(out.colours.size());
            out.colours.push_back(it.slot->key);
        }
    } else {
        // Median cut: the box of the widest extent is split at its
        // weighted median (half its pixels each side) until there are
        // enough boxes.
        std::priority_queue<Box> boxes;
        boxes.push(measured(items, 0, items.size()));
        std::vector<Box> done;
        while (!boxes.empty() && boxes.size() + done.size() < size_t(max_colours)) {
            Box b = boxes.top();
            boxes.pop();
            if (b.error <= 0) {
                done.push_back(b);
                continue;
            }
            const int axis = b.axis;
            std::sort(items.begin() + std::ptrdiff_t(b.begin), items.begin() + std::ptrdiff_t(b.end),
                      [axis](const Item& x, const Item& y) { return x.c[axis] < y.c[axis]; });
            double total = 0;
            for (size_t k = b.begin; k < b.end; ++k)
                total += items[k].weight;
            double below = 0;
            size_t split = b.begin + 1;
            for (size_t k = b.begin; k + 1 < b.end; ++k) {
                below += items[k].weight;
                split = k + 1;
                if (below * 2 >= total)
                    break;
            }
            boxes.push(measured(items, b.begin, split));
            boxes.push(measured(items, split, b.end));
        }
        while (!boxes.empty()) {
            done.push_back(boxes.top());
            boxes.pop();
        }
        for (size_t m = 0; m < done.size(); ++m)
            for (size_t k = done[m].begin; k < done[m].end; ++k)
                items[k].mean = uint32_t(m);
        // The boxes' means, then each colour moved to the mean nearest to
        // it and the means taken again (median cut's boxes part colours by
        // one axis at a time: a colour near a box's side is often nearer
        // the next box's mean).
        std::vector<Mean> means;
        for (const Box& b : done)
            means.push_back(mean_of(items, b.begin, b.end));
        std::vector<uint32_t> nearest(items.size());
        for (int round = 0; round < kRefinements && items.size() * means.size() <= kMaxRefinedPairs; ++round) {
            std::vector<Mean> sums(means.size());
            const NearestMean search(means);
            for (size_t k = 0; k < items.size(); ++k) {
                const Item& it = items[k];
                const uint32_t best = search.nearest(it.c);
                nearest[k] = best;
                sums[best].w += it.weight;
                for (int a = 0; a < 4; ++a)
                    sums[best].c[a] += double(it.weight) * it.c[a];
            }
            for (size_t m = 0; m < means.size(); ++m)
                if (sums[m].w > 0) {
                    for (int a = 0; a < 4; ++a)
                        means[m].c[a] = sums[m].c[a] / sums[m].w;
                    means[m].w = sums[m].w;
                } else {
                    means[m].w = 0;
                }
            for (size_t k = 0; k < items.size(); ++k)
                items[k].mean = nearest[k];
        }
        // Most used first, so that the palette reads like the picture.
        std::vector<uint32_t> order(means.size());
        for (uint32_t m = 0; m < order.size(); ++m)
            order[m] = m;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return means[a].w > means[b].w; });
        std::vector<uint8_t> id_of(means.size(), 0);
        for (uint32_t m : order) {
            const uint32_t colour = straight(means[m]);
            if (colour != 0 && means[m].w > 0) {
                id_of[m] = uint8_t(out.colours.size());
                out.colours.push_back(colour);
            }
        }
        for (const Item& it : items)
            it.slot->id = id_of[it.mean];
    }

    uint32_t last = 0;
    uint8_t last_id = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t p = pixels[k];
        if ((p & 0xFF) == 0)
            continue;
        if (p != last) {
            last = p;
            last_id = counts.find((p & mask) | middle).id;
        }
        out.ids[k] = last_id;
    }
    return out;
}

PaletteEntry palette_entry(uint8_t id, uint32_t rgba, bool bt709)
{
    const double r = (rgba >> 24) & 0xFF, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double y = kr * r + kg * g + kb * b; // 0..255
    auto byte = [](double v, long lo, long hi) { return uint8_t(std::clamp(std::lround(v), lo, hi)); };
    PaletteEntry e;
    e.id = id;
    e.y = byte(16 + y * 219.0 / 255.0, 16, 235);
    e.cb = byte(128 + (b - y) / (2 * (1 - kb)) * 224.0 / 255.0, 16, 240);
    e.cr = byte(128 + (r - y) / (2 * (1 - kr)) * 224.0 / 255.0, 16, 240);
    e.alpha = uint8_t(rgba & 0xFF);
    return e;
}

} // namespace velmora::pg
