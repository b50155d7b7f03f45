// Binary JSON validation (bytes per second) and key look-up (time per look-up in objects of 10 to
// 65535 keys), side by side with simdjson's on-demand API on the same content as JSON text: for
// validation a walk that touches every value (which is what makes on-demand check the whole
// text), for look-up find_field on a document already indexed (rewound, not parsed again).
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/zoron_layout.h"
#include "zoron/oxi_zoron.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

namespace zl = zorontest;
using zl::Bytes;

// The same records in both encodings; a field added to one must be added to the other, or the two
// benchmarks no longer measure equal content.
struct Content {
    Bytes binary;
    std::string text;
};

// Nothing is escaped, so s must hold no quote, backslash or control character; the names, notes
// and tags built below meet that.
std::string jsonString(const std::string& s)
{
    return "\"" + s + "\"";
}

// Records of a catalogue: integers, strings (some not ASCII), decimal numbers, booleans, a time
// stamp, a small array and a nested object each, laid out once in each form.
Content catalogue(int records)
{
    // With a fixed seed the content is the same in each run. Adding or moving a call to gen
    // changes all values drawn after it.
    std::mt19937 gen(11);
    std::vector<Bytes> items;
    std::string text = "[";
    for (int i = 0; i < records; i++) {
        unsigned cents = gen() % 100000;
        std::string name = "item-" + std::to_string(i);
        std::string note = i % 3 == 0 ? "caf\xc3\xa9 cr\xc3\xa8me \xe2\x82\xac " + std::to_string(gen() % 1000)
                                      : "plain ascii description number " + std::to_string(gen());
        std::string tag = "t" + std::to_string(i % 7);
        double x = (gen() % 100000) / 7.0;
        double y = (gen() % 100000) / 3.0;
        bool active = gen() % 2 == 0;
        int64_t created = 1700000000000000LL + static_cast<int64_t>(gen() % 1000000) * 1000000;
        // cents / 100 in the stored number form: flags 2 (negative exponent), exponent 2, coefficient.
        Bytes stored = {0x02, 0x02};
        // Appends the coefficient with its lowest byte first and no leading zero bytes: 12345 is
        // 0x3039, so stored becomes 02 02 39 30.
        for (unsigned c = cents; c != 0; c >>= 8) {
            stored.push_back(static_cast<uint8_t>(c));
        }
        // A price of 0 adds no coefficient byte, and zero is stored as the single byte 00 instead.
        if (stored.size() == 2) {
            stored = {0x00};
        }
        items.push_back(zl::object({
            {"id", zl::integer(i)},
            {"name", zl::string(name)},
            {"price", zl::number(stored)},
            {"active", zl::boolean(active)},
            {"tags", zl::array({zl::string("red"), zl::string("green"), zl::string(tag)})},
            {"created", zl::fixed(14, static_cast<uint64_t>(created), 8)},
            {"pos", zl::object({{"x", zl::dbl(x)}, {"y", zl::dbl(y)}})},
            {"note", zl::string(note)},
        }));
        char num[64];
        // The text twin of stored: 12345 gives 123.45, and the padding turns 5 into 0.05.
        snprintf(num, sizeof(num), "%u.%02u", cents / 100, cents % 100);
        char pos[96];
        // Seventeen significant digits are enough to bring back the same double when the text is
        // parsed.
        snprintf(pos, sizeof(pos), "{\"x\":%.17g,\"y\":%.17g}", x, y);
        text += (i ? "," : "");
        text += "{\"id\":" + std::to_string(i) + ",\"name\":" + jsonString(name) + ",\"price\":" + num +
                ",\"active\":" + (active ? "true" : "false") + ",\"tags\":[\"red\",\"green\"," + jsonString(tag) +
                "],\"created\":" + std::to_string(created) + ",\"pos\":" + pos + ",\"note\":" + jsonString(note) + "}";
    }
    text += "]";
    return Content{zl::array(items), text};
}

const Content& catalogueContent()
{
    // About 1 MB of binary JSON; the array's 16-bit count allows up to 65535 records.
    static const Content c = catalogue(6000);
    return c;
}

// On-demand parsing decodes a value only when asked for it, so each one is read and added to sink.
// Arrays and objects recurse, and the kinds of value that JSON has are all handled.
void walk(simdjson::ondemand::value v, uint64_t& sink)
{
    switch (v.type()) {
        case simdjson::ondemand::json_type::array:
            for (auto child : v.get_array()) {
                walk(child.value(), sink);
            }
            break;
        case simdjson::ondemand::json_type::object:
            for (auto field : v.get_object()) {
                // The key is read before the value because the on-demand iterator only moves
                // forward.
                sink += field.unescaped_key().value().size();
                walk(field.value(), sink);
            }
            break;
        case simdjson::ondemand::json_type::number:
            sink += static_cast<uint64_t>(double(v.get_double()));
            break;
        case simdjson::ondemand::json_type::string:
            sink += std::string_view(v.get_string()).size();
            break;
        case simdjson::ondemand::json_type::boolean:
            sink += bool(v.get_bool());
            break;
        case simdjson::ondemand::json_type::null:
            sink += v.is_null();
            break;
    }
}

void BM_ZoronValidate(benchmark::State& state)
{
    const Bytes& b = catalogueContent().binary;
    // Made once over the static content, so the loop times the check alone.
    Zoron doc = zoronNew(nullptr, zoronDataNew(b.data(), static_cast<CodUint32>(b.size()), 0));
    for (auto _ : state) {
        CodResult rc = zoronCheckData(&doc);
        benchmark::DoNotOptimize(rc);
        if (rc != 0) {
            state.SkipWithError("document refused");
            break;
        }
    }
    // Bytes here are those of the binary form, while the simdjson side counts its text. The two
    // differ in size, so documents per second compares them directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
    state.SetItemsProcessed(state.iterations());  // documents
    state.counters["doc_bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_ZoronValidate);

void BM_SimdjsonOnDemandWalk(benchmark::State& state)
{
    const std::string& t = catalogueContent().text;
    // simdjson may read somewhat past the end of its input, so the text is copied into a padded
    // buffer, outside the timing.
    simdjson::padded_string json(t);
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        uint64_t sink = 0;
        // Called in every round, so indexing the text is part of the figure; the parser is reused
        // to keep its buffers.
        auto doc = parser.iterate(json);
        for (auto record : doc.get_array()) {
            walk(record.value(), sink);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
    state.SetItemsProcessed(state.iterations());  // documents
    state.counters["doc_bytes"] = static_cast<double>(t.size());
}
BENCHMARK(BM_SimdjsonOnDemandWalk);

struct KeyedObject {
    Bytes binary;
    std::string text;
    std::vector<std::string> probes;  // existing keys in a random order
};

// Builds an object once per key count. The reference returned holds only until a call with a new
// count, which may reallocate the cache, so callers must not keep it across such a call.
const KeyedObject& keyedObject(int keys)
{
    static std::vector<std::pair<int, KeyedObject>> cache;
    for (auto& [n, o] : cache) {
        if (n == keys) {
            return o;
        }
    }
    std::vector<std::pair<std::string, Bytes>> members;
    KeyedObject o;
    o.text = "{";
    for (int i = 0; i < keys; i++) {
        // 7919 and 1000003 share no factor, so keys stay distinct for all sizes used, yet their
        // numbers do not simply ascend: i = 127 gives 1005713 and thus field_5710. The largest
        // product, 518963746, still fits an int.
        std::string key = "field_" + std::to_string(i * 7919 % 1000003);
        members.emplace_back(key, zl::integer(i));
        o.text += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
        o.probes.push_back(key);
    }
    o.text += "}";
    o.binary = zl::object(members);
    // A fixed seed makes both look-up benchmarks probe the keys in the same order.
    std::shuffle(o.probes.begin(), o.probes.end(), std::mt19937(5));
    cache.emplace_back(keys, std::move(o));
    return cache.back().second;
}

void BM_ZoronKeyLookup(benchmark::State& state)
{
    const KeyedObject& o = keyedObject(static_cast<int>(state.range(0)));
    Zoron doc = zoronNew(nullptr, zoronDataNew(o.binary.data(), static_cast<CodUint32>(o.binary.size()), 0));
    ZoronObject obj;
    if (zoronGetObject(&doc, &obj) != 0) {
        state.SkipWithError("not an object");
        return;
    }
    std::vector<CodText> keys;
    for (const std::string& k : o.probes) {
        // Points at the probe's characters without copying; they belong to the cached object,
        // which outlives the loop.
        keys.push_back(CodText{const_cast<CodChar*>(k.data()), static_cast<CodUint32>(k.size()), 0});
    }
    size_t i = 0;
    for (auto _ : state) {
        CodBool found = COD_FALSE;
        CodInt32 v = 0;
        zoronObjectGetInteger(&obj, &keys[i], &found, &v);
        benchmark::DoNotOptimize(v);
        // Wraps by comparison, which avoids a division in the timed loop.
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZoronKeyLookup)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(65535);

void BM_SimdjsonFindField(benchmark::State& state)
{
    const KeyedObject& o = keyedObject(static_cast<int>(state.range(0)));
    simdjson::padded_string json(o.text);
    simdjson::ondemand::parser parser;
    auto doc = parser.iterate(json);
    size_t i = 0;
    for (auto _ : state) {
        // An on-demand document is consumed as it is read, so it must go back to the start before
        // each search.
        doc.rewind();
        // find_field scans forward from the current position, so the cost grows with how far into
        // the object the key lies.
        int64_t v = doc.get_object().find_field(o.probes[i]).get_int64();
        benchmark::DoNotOptimize(v);
        i = i + 1 == o.probes.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimdjsonFindField)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(65535);

}  // namespace
