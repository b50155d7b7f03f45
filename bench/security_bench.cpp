// SM4-CBC, AES-128-CBC and SHA-256 on 64 B, 4 KiB and 1 MiB through the security engine's slots,
// beside the same libcrypto calls made directly on the same library. Goal: within 5% of the
// direct calls from 4 KiB on.
// Slot 6 uses the low-level SHA-256 calls, which OpenSSL 3 marks deprecated; the direct side makes
// the same calls.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "security/oxi_engine.h"

namespace {

const unsigned char kKey[] = "0123456789ABCDEF";
const unsigned char kIv[] = "7777777777777777";

const std::vector<unsigned char>& buffer()
{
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
    static const bool ready = oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL) == 0;
    if (!ready) {
        abort();
    }
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(4096)->Arg(1 << 20);
}

// Slot 38: one whole buffer, a fresh context each call.
void BM_Sm4Cbc_Engine(benchmark::State& state)
{
    engineReady();
    const auto& data = buffer();
    auto len = static_cast<CodUint32>(state.range(0));
    std::vector<CodUint8> out(len + 16);
    for (auto _ : state) {
        CodUint32 outSize = 0;
        oxiSM4CBCEncrypt(reinterpret_cast<const char*>(kKey), data.data(), len, out.data(), &outSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sm4Cbc_Engine)->Apply(sizes);

void BM_Sm4Cbc_Direct(benchmark::State& state)
{
    const auto& data = buffer();
    int len = static_cast<int>(state.range(0));
    std::vector<unsigned char> out(len + 16);
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        int last = 0;
        EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, kIv);
        EVP_CIPHER_CTX_set_padding(ctx, 1);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), len);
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

}  // namespace
