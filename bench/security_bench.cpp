// SM4-CBC, AES-128-CBC and SHA-256 on 64 B, 4 KiB and 1 MiB through the security engine's slots,
// beside the same libcrypto calls made directly on the same library. Goal: within 5% of the
// direct calls from 4 KiB on. Then the file digest over 256 MiB beside HMAC-SM3 of the same bytes
// read in the same pieces (goal: at least 0.9 of it), the wallet's save and load, and last the
// card engine (on its test stand-in) on 1 MiB beside the direct calls (goal: at least 0.8).
// Slot 6 uses the low-level SHA-256 calls, which OpenSSL 3 marks deprecated; the direct side makes
// the same calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "collection/oxi_array.h"
#include "security/oxi_engine.h"
#include "security/oxi_pkcs12.h"
#include "security/oxi_selftest.h"

namespace {

// Times ciphers, digests, file signing and wallet operations. The cipher and digest cases set an
// engine function beside libcrypto calls that do the same work, and both sides read the same fixed
// 1 MiB buffer, so a gap in throughput comes from the call path and not from the data. The engine
// is process-wide state: engineReady starts the OpenSSL one once, and cardReady later closes it
// and starts the card one. Benchmarks run in registration order, here source order, so a case that
// needs the first engine must stay above the card cases.
const unsigned char kKey[] = "0123456789ABCDEF";
// SM4 and AES-128 take a 16-byte key and CBC a 16-byte IV, so each literal has 16 characters; its
// terminating zero is a 17th byte the ciphers do not read.
const unsigned char kIv[] = "7777777777777777";

const std::vector<unsigned char>& buffer()
{
    // Filled once on first use, then shared read-only. The fixed seed gives the same bytes in
    // every run, and callers fetch the buffer before their timing loop, so filling it is not
    // measured.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(1 << 20);
        std::mt19937 rng(1);
        for (auto& b : v) {
            b = static_cast<unsigned char>(rng());
        }
        return v;
    }();
    return data;
}

void engineReady()
{
    // The static makes init run once however many benchmarks call this. It stays true after
    // cardReady has switched engines, so a later call would not bring the OpenSSL engine back.
    static const bool ready = oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL) == 0;
    if (!ready) {
        abort();
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    // The largest size, 1 << 20, is exactly the length of buffer(); a larger argument would read
    // past its end.
    b->Arg(64)->Arg(4096)->Arg(1 << 20);
}

// Slot 38: one whole buffer, a fresh context each call.
void BM_Sm4Cbc_Engine(benchmark::State& state)
{
    engineReady();
    const auto& data = buffer();
    auto len = static_cast<CodUint32>(state.range(0));
    // CBC padding adds 1 to 16 bytes, and a full 16 when the input is already a multiple of 16, as
    // all three sizes are: 64 bytes in give 80 out.
    std::vector<CodUint8> out(len + 16);
    for (auto _ : state) {
        CodUint32 outSize = 0;
        oxiSM4CBCEncrypt(reinterpret_cast<const char*>(kKey), data.data(), len, out.data(), &outSize);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bytes only: a 4096-byte pass counts as 4096 although 4112 bytes come out. The
    // direct side counts the same way, which keeps the two rates comparable.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm4Cbc_Engine)->Apply(sizes);

void BM_Sm4Cbc_Direct(benchmark::State& state)
{
    const auto& data = buffer();
    int len = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(len + 16);
    for (auto _ : state) {
        // Allocated and freed inside the loop because the engine call it is compared with also
        // uses a fresh context each time; moving it out would flatter this side.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, kIv);
        EVP_CIPHER_CTX_set_padding(ctx, 1);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), len);
        // The update has already written the whole blocks, so the padding block goes right behind
        // them: for 64 bytes n is 64 and this step adds 16 more.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm4Cbc_Direct)->Apply(sizes);

// The cipher-context slots with one context reused, as a stream cipher user holds it.
void BM_Aes128Cbc_Engine(benchmark::State& state)
{
    engineReady();
    const auto& data = buffer();
    int len = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(len + 16);
    OXI_EVP_CIPHER cipher = oxiEvpAes128Cbc();
    OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
    for (auto _ : state) {
        int n = 0;
        int last = 0;
        // Starts a new message on the reused context by setting key and IV again. It has to be
        // inside the loop, since the final call below ends the previous message.
        oxiEvpEncryptInitEx(ctx, cipher, nullptr, kKey, kIv);
        oxiEvpEncryptUpdate(ctx, out.data(), &n, data.data(), len);
        oxiEvpEncryptFinalEx(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(out.data());
    }
    oxiEvpCipherCtxFree(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aes128Cbc_Engine)->Apply(sizes);

void BM_Aes128Cbc_Direct(benchmark::State& state)
{
    const auto& data = buffer();
    int len = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(len + 16);
    const EVP_CIPHER* cipher = EVP_aes_128_cbc();
    // Created once outside the loop, as on the engine side, so neither figure includes the
    // allocation.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), len);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aes128Cbc_Direct)->Apply(sizes);

// Slot 6: the raw SHA-256 of a buffer.
void BM_Sha256_Engine(benchmark::State& state)
{
    engineReady();
    const auto& data = buffer();
    auto len = static_cast<CodUint32>(state.range(0));
    CodUint8 md[32];
    for (auto _ : state) {
        CodUint32 mdLen = 0;
        oxiSha256Str(data.data(), len, md, &mdLen);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256_Engine)->Apply(sizes);

// The calls slot 6 makes, made directly.
void BM_Sha256_Direct(benchmark::State& state)
{
    const auto& data = buffer();
    auto len = static_cast<size_t>(state.range(0));
    unsigned char md[32];
    for (auto _ : state) {
        // The hash state is a plain struct on the stack, so this path allocates nothing, whereas
        // EVP_Digest in the next benchmark sets up a context of its own on each call.
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, data.data(), len);
        SHA256_Final(md, &ctx);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256_Direct)->Apply(sizes);

// The EVP digest call, for reference.
void BM_Sha256_Evp(benchmark::State& state)
{
    const auto& data = buffer();
    auto len = static_cast<size_t>(state.range(0));
    unsigned char md[32];
    for (auto _ : state) {
        unsigned int mdLen = 0;
        EVP_Digest(data.data(), len, md, &mdLen, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256_Evp)->Apply(sizes);

// A 256 MiB file of the buffer's bytes, removed at exit.
const std::string& bigFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/zor_bench_files_XXXXXX";
        int fd = mkstemp(name);
        const auto& data = buffer();
        // 256 pieces of 1 MiB make 268435456 bytes. Both file benchmarks report this size from
        // their own constant 256, so the three places must change together.
        for (int i = 0; i < 256 && fd >= 0; i++) {
            if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
                abort();
            }
        }
        close(fd);
        // atexit takes a plain function pointer, so the lambda cannot capture the name and reads
        // this static instead. It is constructed before the handler is registered, so the handler
        // runs before the string is destroyed.
        static std::string kept = name;
        atexit([] { unlink(kept.c_str()); });
        return std::string(name);
    }();
    return path;
}

// The read size of both file benchmarks and the message size of the card cases. The card cases
// read this many bytes from buffer(), so it must not exceed 1 << 20.
constexpr CodUint32 kPiece = 1 << 20;

void BM_FilesHmac_Engine(benchmark::State& state)
{
    engineReady();
    // A local copy, because bigFile() returns a const string and the array takes a mutable
    // pointer. It is declared before the array and outlives it.
    std::string path = bigFile();
    ObjectArray files{};
    objArrayInit(&files, codSysAllocCb, nullptr);
    objArrayAdd(&files, path.data());
    std::vector<CodUint8> work(kPiece);
    char out[80];
    for (auto _ : state) {
        CodUint32 len = 0;
        oxiCalcFilesHmac(&files, work.data(), kPiece, out, &len);
        benchmark::DoNotOptimize(out);
    }
    objArrayDestroy(&files);
    state.SetBytesProcessed(state.iterations() * 256 * int64_t{kPiece});
}
BENCHMARK(BM_FilesHmac_Engine)->Unit(benchmark::kMillisecond);

void BM_FilesHmac_Direct(benchmark::State& state)
{
    std::string path = bigFile();
    std::vector<unsigned char> work(kPiece);
    // An array and not a pointer, so that sizeof(key) - 1 below is the length of the text without
    // its terminating zero.
    const char key[] = "ZorDB#FileSign@Key";
    unsigned char mac[32];
    for (auto _ : state) {
        // Opening the file and finding its size are timed too, since the engine call is given only
        // a file name.
        int fd = open(path.c_str(), O_RDONLY);
        off_t size = lseek(fd, 0, SEEK_END);
        HMAC_CTX* ctx = HMAC_CTX_new();
        HMAC_Init_ex(ctx, key, sizeof(key) - 1, EVP_sm3(), nullptr);
        // With full reads this makes 256 updates of 1 MiB, so no more than one piece is in memory
        // at a time.
        for (off_t at = 0; at < size;) {
            ssize_t n = pread(fd, work.data(), kPiece, at);
            HMAC_Update(ctx, work.data(), static_cast<size_t>(n));
            at += n;
        }
        unsigned int len = 0;
        HMAC_Final(ctx, mac, &len);
        HMAC_CTX_free(ctx);
        close(fd);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(state.iterations() * 256 * int64_t{kPiece});
}
BENCHMARK(BM_FilesHmac_Direct)->Unit(benchmark::kMillisecond);

// The wallet: one 32-byte secret saved (the file replaced whole) and the wallet loaded.
struct WalletFile {
    std::string dir;
    std::string path;
    // Owned by this struct. Saving gets its address and may change it, so the destructor frees
    // whatever it holds at the end.
    OxiPkcs12* p12 = nullptr;
    WalletFile()
    {
        char name[] = "/tmp/zor_bench_wallet_XXXXXX";
        dir = mkdtemp(name);
        path = dir + "/wallet.p12";
        // Creation must come first, since the load reads the file it makes. The 4 is the length of
        // "pass" without the terminating zero.
        if (oxiP12CreateNewFile("pass", 4, path.c_str()) != 0 || oxiP12LoadPkcs12("pass", 4, path.c_str(), &p12) != 0) {
            abort();
        }
    }
    ~WalletFile()
    {
        oxiP12FreePkcs12(p12);
        // The file has to go before its folder, because rmdir removes only an empty one.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

void BM_Wallet_Save(benchmark::State& state)
{
    engineReady();
    WalletFile w;
    const CodUint8 secret[32] = {1, 2, 3};
    // Each pass saves into the same wallet, so a save starts from the file and the p12 the
    // previous one left; creating the wallet is not timed.
    for (auto _ : state) {
        oxiP12SaveSecret("pass", 4, w.path.c_str(), secret, 32, ENCRYPT_ALGO_AES_256, &w.p12);
    }
}
BENCHMARK(BM_Wallet_Save)->Unit(benchmark::kMillisecond);

void BM_Wallet_Load(benchmark::State& state)
{
    engineReady();
    WalletFile w;
    const CodUint8 secret[32] = {1, 2, 3};
    // Done once before the timing, so that the loop has a secret to load.
    oxiP12SaveSecret("pass", 4, w.path.c_str(), secret, 32, ENCRYPT_ALGO_AES_256, &w.p12);
    CodUint8 out[32];
    for (auto _ : state) {
        // Each pass parses the file into a new object and frees it again, so the figure covers
        // load, lookup and release.
        OxiPkcs12* p12 = nullptr;
        CodUint32 count = 0;
        oxiP12LoadPkcs12("pass", 4, w.path.c_str(), &p12);
        oxiP12LoadSecret(p12, "pass", 4, out, 32, &count);
        oxiP12FreePkcs12(p12);
    }
}
BENCHMARK(BM_Wallet_Load)->Unit(benchmark::kMillisecond);

// The card engine replaces the OpenSSL one for the rest of the run: these come last.
void cardReady()
{
    static const bool ready = [] {
        // Set before the init below so that it is in the environment when the card engine starts;
        // the 1 replaces a value already there.
        setenv("ZORDB_HOME", ZOR_BENCH_HOME, 1);
        oxiEncryptEngineClose();
        return oxiEncryptEngineInit(ENCRYPT_ENGINE_PCIE) == 0;
    }();
    if (!ready) {
        abort();
    }
}

void BM_Sm4Cbc_Card(benchmark::State& state)
{
    cardReady();
    const auto& data = buffer();
    std::vector<CodUint8> out(kPiece + 16);
    // Has no size argument: compare it with the direct case at 1048576 bytes.
    for (auto _ : state) {
        CodUint32 outSize = 0;
        oxiSM4CBCEncrypt(reinterpret_cast<const char*>(kKey), data.data(), kPiece, out.data(), &outSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kPiece});
}
BENCHMARK(BM_Sm4Cbc_Card);

void BM_Aes128Cbc_Card(benchmark::State& state)
{
    cardReady();
    const auto& data = buffer();
    std::vector<unsigned char> out(kPiece + 16);
    OXI_EVP_CIPHER cipher = oxiEvpAes128Cbc();
    OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
    for (auto _ : state) {
        int n = 0;
        int last = 0;
        oxiEvpEncryptInitEx(ctx, cipher, nullptr, kKey, kIv);
        oxiEvpEncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(kPiece));
        oxiEvpEncryptFinalEx(ctx, out.data() + n, &last);
        benchmark::DoNotOptimize(out.data());
    }
    oxiEvpCipherCtxFree(ctx);
    state.SetBytesProcessed(state.iterations() * int64_t{kPiece});
}
BENCHMARK(BM_Aes128Cbc_Card);

}  // namespace
