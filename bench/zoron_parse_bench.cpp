// JSON text into binary JSON and back, side by side with RapidJSON's DOM parse and Writer, and
// simdjson's DOM parse for information. The documents are made here in the shapes of the common
// corpora: "twitter" (status records, many short strings, some not ASCII, escapes, nested users),
// "citm" (an event catalogue: integer ids, many small objects and arrays, keys that are numbers)
// and "canada" (a feature collection of polygons: about 110000 coordinates as doubles).
// Parse counts the text's bytes; write counts the bytes of the text written by this library.
//
// What each side does, so that the ratios compare the same work:
// - Parse: both read the same text, already in memory and read once before timing (warm caches),
//   into a new document per iteration that is freed at its end. This library checks every raw
//   byte as UTF-8 and reads every number exactly (correctly rounded doubles in extended mode,
//   exact decimals otherwise), so RapidJSON is asked for the same with kParseValidateEncodingFlag
//   and kParseFullPrecisionFlag (BM_RapidJsonParse). Its default, which checks no encoding and may
//   round doubles off by a unit, is kept for information (BM_RapidJsonParseDefault). Work only
//   this side does: members sorted by key with the last duplicate kept, and the binary JSON
//   written out in one buffer.
// - Write: both write the same parsed document (extended mode: integers and doubles, as RapidJSON
//   holds them) into a buffer kept across iterations. The texts differ only in doubles: this
//   library writes "%.17g", RapidJSON the shortest form; both count this library's text length.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "utils/oxi_date_fmt.h"
#include "zoron/oxi_zoron_format.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

std::string twitter()
{
    std::mt19937 gen(1);
    static const char* kTexts[] = {
        "RT @user: \\u304a\\u306f\\u3088\\u3046\\u3054\\u3056\\u3044\\u307e\\u3059 #morning http:\\/\\/t.co\\/abc",
        "\xe3\x81\x8a\xe3\x81\xaf\xe3\x82\x88\xe3\x81\x86 \xe4\xbb\x8a\xe6\x97\xa5\xe3\x82\x82\xe9\xa0\x91\xe5\xbc\xb5\xe3\x82\x8b",
        "Just setting up my account, nothing to see here \\\"quoted\\\" and a tab\\t!",
        "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e \xe2\x82\xac 12,50 \xf0\x9f\x98\x80",
    };
    std::string s = "{\"statuses\":[";
    for (int i = 0; i < 160; i++) {
        unsigned long long id = 505874924095815681ULL + static_cast<unsigned long long>(gen()) * 1000;
        std::string user = "{\"id\":" + std::to_string(gen() % 2000000000) + ",\"id_str\":" +
                           quoted(std::to_string(gen())) + ",\"name\":" + quoted("name \xe3\x81\x95\xe3\x82\x93 " + std::to_string(i)) +
                           ",\"screen_name\":" + quoted("user" + std::to_string(i)) +
                           ",\"location\":\"\",\"description\":" + quoted(kTexts[gen() % 4]) +
                           ",\"url\":null,\"entities\":{\"description\":{\"urls\":[]}},\"protected\":false,"
                           "\"followers_count\":" + std::to_string(gen() % 10000) +
                           ",\"friends_count\":" + std::to_string(gen() % 5000) +
                           ",\"listed_count\":" + std::to_string(gen() % 50) +
                           ",\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"favourites_count\":" +
                           std::to_string(gen() % 3000) +
                           ",\"utc_offset\":null,\"time_zone\":null,\"geo_enabled\":false,\"verified\":false,"
                           "\"statuses_count\":" + std::to_string(gen() % 30000) +
                           ",\"lang\":\"ja\",\"profile_background_color\":\"C0DEED\","
                           "\"profile_image_url\":\"http:\\/\\/pbs.twimg.com\\/profile_images\\/" + std::to_string(gen()) +
                           "\\/normal.jpeg\",\"default_profile\":true,\"following\":false,\"notifications\":false}";
        s += std::string(i ? "," : "") + "{\"metadata\":{\"result_type\":\"recent\",\"iso_language_code\":\"ja\"},"
             "\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"id\":" + std::to_string(id) +
             ",\"id_str\":" + quoted(std::to_string(id)) + ",\"text\":" + quoted(kTexts[gen() % 4]) +
             ",\"source\":\"<a href=\\\"https:\\/\\/mobile.twitter.com\\\" rel=\\\"nofollow\\\">Mobile Web<\\/a>\","
             "\"truncated\":false,\"in_reply_to_status_id\":null,\"in_reply_to_user_id\":null,\"user\":" + user +
             ",\"geo\":null,\"coordinates\":null,\"place\":null,\"contributors\":null,\"retweet_count\":" +
             std::to_string(gen() % 100) + ",\"favorite_count\":" + std::to_string(gen() % 100) +
             ",\"entities\":{\"hashtags\":[{\"text\":\"morning\",\"indices\":[" + std::to_string(gen() % 60) + "," +
             std::to_string(60 + gen() % 60) + "]}],\"symbols\":[],\"urls\":[],\"user_mentions\":[{\"screen_name\":\"other\","
             "\"name\":\"Other\",\"id\":" + std::to_string(gen()) + ",\"indices\":[3,9]}]},"
             "\"favorited\":false,\"retweeted\":false,\"lang\":\"ja\"}";
    }
    s += "],\"search_metadata\":{\"completed_in\":0.087,\"max_id\":505874924095815681,\"query\":\"%E4%B8%80\","
         "\"count\":100,\"since_id\":0}}";
    return s;
}

std::string citm()
{
    std::mt19937 gen(2);
    std::string s = "{\"areaNames\":{";
    for (int i = 0; i < 200; i++) {
        s += std::string(i ? "," : "") + quoted(std::to_string(205705993 + i * 7)) + ":" +
             quoted(i % 3 ? "Arri\xc3\xa8re-sc\xc3\xa8ne central " + std::to_string(i) : "1er balcon " + std::to_string(i));
    }
    s += "},\"audienceSubCategoryNames\":{\"337100890\":\"Abonn\xc3\xa9\"},\"blockNames\":{},\"events\":{";
    for (int i = 0; i < 180; i++) {
        long id = 138586341 + i * 13;
        s += std::string(i ? "," : "") + quoted(std::to_string(id)) + ":{\"description\":null,\"id\":" + std::to_string(id) +
             ",\"logo\":" + (i % 2 ? "null" : "\"\\/images\\/UE0AAAAACEKo6QAAAAZDSVRN\"") + ",\"name\":" +
             quoted("Event number " + std::to_string(i)) + ",\"subTopicIds\":[337184269,337184283," +
             std::to_string(337184260 + i) + "],\"subjectCode\":null,\"subtitle\":null,\"topicIds\":[324846099," +
             std::to_string(107888604 + i) + "]}";
    }
    s += "},\"performances\":[";
    for (int i = 0; i < 240; i++) {
        s += std::string(i ? "," : "") + "{\"eventId\":" + std::to_string(138586341 + (i % 180) * 13) +
             ",\"id\":" + std::to_string(339887544 + i) + ",\"logo\":null,\"name\":null,\"prices\":[";
        int prices = 2 + static_cast<int>(gen() % 4);
        for (int p = 0; p < prices; p++) {
            s += std::string(p ? "," : "") + "{\"amount\":" + std::to_string(9000 + gen() % 90000) +
                 ",\"audienceSubCategoryId\":337100890,\"seatCategoryId\":" + std::to_string(338937295 + p) + "}";
        }
        s += "],\"seatCategories\":[";
        for (int c = 0; c < prices; c++) {
            s += std::string(c ? "," : "") + "{\"areas\":[";
            int areas = 1 + static_cast<int>(gen() % 8);
            for (int a = 0; a < areas; a++) {
                s += std::string(a ? "," : "") + "{\"areaId\":" + std::to_string(205705999 + a * 7) + ",\"blockIds\":[]}";
            }
            s += "],\"seatCategoryId\":" + std::to_string(338937295 + c) + "}";
        }
        s += "],\"seatMapImage\":null,\"start\":" + std::to_string(1372701600000LL + i * 86400000LL) +
             ",\"venueCode\":\"PLEYEL_PLEYEL\"}";
    }
    s += "],\"seatCategoryNames\":{\"338937295\":\"1ere cat\xc3\xa9gorie\"},\"subTopicNames\":{\"337184262\":\"Musique "
         "amplifi\xc3\xa9" "e\"},\"topicNames\":{\"107888604\":\"Activit\xc3\xa9\"},\"venueNames\":{\"PLEYEL_PLEYEL\":"
         "\"Salle Pleyel\"}}";
    return s;
}

std::string canada()
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> step(-0.05, 0.05);
    std::string s = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"name\":\"Canada\"},"
                    "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
    char buf[64];
    int points = 0;
    for (int ring = 0; points < 111000; ring++) {
        int n = 20 + static_cast<int>(gen() % 900);
        double x = -141.0 + (gen() % 80000) / 1000.0;
        double y = 42.0 + (gen() % 40000) / 1000.0;
        s += std::string(ring ? "," : "") + "[";
        for (int i = 0; i < n; i++) {
            x += step(gen);
            y += step(gen);
            snprintf(buf, sizeof(buf), "%s[%.15g,%.15g]", i ? "," : "", x, y);
            s += buf;
        }
        s += "]";
        points += n;
    }
    return s + "]}}]}";
}

struct Corpus {
    std::string text;
    Zoron doc{};  // parsed in extended mode: integers and doubles, as RapidJSON holds them
    rapidjson::Document dom;
    size_t written = 0;
};

Corpus& corpus(int which)
{
    static Corpus c[3];
    Corpus& x = c[which];
    if (x.text.empty()) {
        codInitDateEnv();
        x.text = which == 0 ? twitter() : which == 1 ? citm() : canada();
        CodText t{x.text.data(), static_cast<CodUint32>(x.text.size()), 0};
        if (zoronParse(&t, COD_TRUE, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &x.doc) != 0) {
            fprintf(stderr, "corpus %d refused: %s\n", which, codGetLastErrorMsg());
            abort();
        }
        x.dom.Parse(x.text.c_str(), x.text.size());
        if (x.dom.HasParseError()) {
            fprintf(stderr, "RapidJSON refused corpus %d\n", which);
            abort();
        }
    }
    return x;
}

const char* kNames[] = {"twitter", "citm", "canada"};

void parseZoron(benchmark::State& state, bool extended)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    CodText t{c.text.data(), static_cast<CodUint32>(c.text.size()), 0};
    for (auto _ : state) {
        Zoron doc{};
        if (zoronParse(&t, extended ? COD_TRUE : COD_FALSE, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &doc) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(doc.data.ptr);
        zoronFree(&doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
}

// Plain mode: every number as a decimal NUMBER.
void BM_ZoronParse(benchmark::State& state)
{
    parseZoron(state, false);
}

// Extended mode: integers in the smallest type, fractions as doubles (what RapidJSON keeps).
void BM_ZoronParseExtended(benchmark::State& state)
{
    parseZoron(state, true);
}

template <unsigned kFlags>
void rapidJsonParse(benchmark::State& state)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<kFlags>(c.text.c_str(), c.text.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
}

// The checks this library makes: the encoding of every byte, doubles correctly rounded.
void BM_RapidJsonParse(benchmark::State& state)
{
    rapidJsonParse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(state);
}

void BM_RapidJsonParseDefault(benchmark::State& state)
{
    rapidJsonParse<rapidjson::kParseDefaultFlags>(state);
}

void BM_SimdjsonDomParse(benchmark::State& state)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    simdjson::padded_string padded(c.text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
}

void BM_ZoronWrite(benchmark::State& state)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    ZoronMemWriter w = zoronMemWriterNew(codMemGetSystemAlloc());
    for (auto _ : state) {
        w.len = 0;  // the buffer is kept, as RapidJSON's StringBuffer is
        ZoronFormatter f;
        zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
        if (zoronFormat(&f, &c.doc, &w.base) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        benchmark::DoNotOptimize(w.buf);
    }
    c.written = w.len;
    zoronMemWriterFree(&w);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.written));
}

void BM_RapidJsonWrite(benchmark::State& state)
{
    Corpus& c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    if (c.written == 0) {
        ZoronMemWriter w = zoronMemWriterNew(codMemGetSystemAlloc());
        ZoronFormatter f;
        zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
        if (zoronFormat(&f, &c.doc, &w.base) == 0) {
            c.written = w.len;
        }
        zoronMemWriterFree(&w);
    }
    rapidjson::StringBuffer sb;
    for (auto _ : state) {
        sb.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
        c.dom.Accept(writer);
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.written));
}

// 0 twitter, 1 citm, 2 canada; each library measured on the same document in the same run.
BENCHMARK(BM_ZoronParse)->DenseRange(0, 2);
BENCHMARK(BM_ZoronParseExtended)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonParse)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonParseDefault)->DenseRange(0, 2);
BENCHMARK(BM_SimdjsonDomParse)->DenseRange(0, 2);
BENCHMARK(BM_ZoronWrite)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonWrite)->DenseRange(0, 2);

}  // namespace
