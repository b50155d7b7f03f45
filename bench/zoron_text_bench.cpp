// Binary JSON rendered as compact JSON text (MB/s of text written), side by side with RapidJSON's
// Writer writing the same content from its DOM into a reused StringBuffer. The RapidJSON document
// is parsed once from our own text, so both write the same values; both count our text's bytes.
// Both write into a buffer sized before timing and reused, from a document built before timing
// (warm caches). The texts are the same but for doubles: "%.17g" here, the shortest form there.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/zoron_layout.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_zoron_decode.h"

namespace {

namespace zl = zorontest;
using zl::Bytes;

// Records of a catalogue: integers, strings (some not ASCII, some with escapes), decimal numbers,
// booleans, a time stamp, a small array and a nested object of doubles.
Bytes catalogue(int records, bool withDoubles)
{
    std::mt19937 gen(11);
    std::vector<Bytes> items;
    for (int i = 0; i < records; i++) {
        unsigned cents = gen() % 100000;
        std::string note = i % 3 == 0 ? "caf\xc3\xa9 cr\xc3\xa8me \xe2\x82\xac \"q\" " + std::to_string(gen() % 1000)
                                      : "plain ascii description number " + std::to_string(gen());
        Bytes stored = {0x02, 0x02};
        for (unsigned c = cents; c != 0; c >>= 8) {
            stored.push_back(static_cast<uint8_t>(c));
        }
        if (stored.size() == 2) {
            stored = {0x00};
        }
        std::vector<std::pair<std::string, Bytes>> members = {
            {"id", zl::integer(i)},
            {"name", zl::string("item-" + std::to_string(i))},
            {"price", zl::number(stored)},
            {"active", zl::boolean(gen() % 2 == 0)},
            {"tags", zl::array({zl::string("red"), zl::string("green"), zl::string("t" + std::to_string(i % 7))})},
            {"created", zl::fixed(14, 1700000000000000ULL + (gen() % 1000000) * 1000000ULL, 8)},
            {"count", zl::bigint(static_cast<int64_t>(gen()) * 1000)},
            {"note", zl::string(note)},
        };
        if (withDoubles) {
            members.push_back({"pos", zl::object({{"x", zl::dbl((gen() % 100000) / 7.0)}, {"y", zl::dbl((gen() % 100000) / 3.0)}})});
        }
        items.push_back(zl::object(members));
    }
    return zl::array(items);
}

struct Fixture {
    Bytes doc;
    std::string text;
    rapidjson::Document dom;
};

Fixture& fixture(bool withDoubles)
{
    static Fixture f[2];
    Fixture& x = f[withDoubles ? 1 : 0];
    if (x.doc.empty()) {
        codInitDateEnv();
        x.doc = catalogue(2000, withDoubles);
        std::vector<char> buf(64 << 20);
        CodBytes bytes{x.doc.data(), static_cast<CodUint32>(x.doc.size()), 0};
        CodUint32 len = 0;
        if (zoronBinaryDecode(&bytes, buf.data(), static_cast<CodUint32>(buf.size()), &len) != 0) {
            fprintf(stderr, "render failed\n");
            abort();
        }
        x.text.assign(buf.data(), len);
        x.dom.Parse(x.text.c_str(), x.text.size());
        if (x.dom.HasParseError()) {
            fprintf(stderr, "RapidJSON refused the text\n");
            abort();
        }
    }
    return x;
}

void BM_ZoronToText(benchmark::State& state)
{
    Fixture& f = fixture(state.range(0) != 0);
    std::vector<char> buf(f.text.size() + 64);
    CodBytes bytes{f.doc.data(), static_cast<CodUint32>(f.doc.size()), 0};
    for (auto _ : state) {
        CodUint32 len = 0;
        if (zoronBinaryDecode(&bytes, buf.data(), static_cast<CodUint32>(buf.size()), &len) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

void BM_RapidJsonWriter(benchmark::State& state)
{
    Fixture& f = fixture(state.range(0) != 0);
    rapidjson::StringBuffer sb;
    sb.Reserve(f.text.size() + 64);
    for (auto _ : state) {
        sb.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        f.dom.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

// 0: no doubles; 1: two doubles per record.
BENCHMARK(BM_ZoronToText)->Arg(0)->Arg(1);
BENCHMARK(BM_RapidJsonWriter)->Arg(0)->Arg(1);

}  // namespace
