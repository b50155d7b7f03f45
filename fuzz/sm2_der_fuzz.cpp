// The SM2 DER readers and hexadecimal decoding on arbitrary bytes: no read past the input, and
// whatever is read writes back to a form that reads to the same record.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"

namespace {

void checkCiphertext(const uint8_t* data, size_t size)
{
    // The ciphertext bytes sit right behind the fixed struct, and the decoded payload cannot be
    // longer than the DER that carried it, so the struct plus size bytes is enough room.
    std::vector<CodUint8> record(sizeof(OxiSm2Ciphertext) + size);
    auto* cipher = reinterpret_cast<OxiSm2Ciphertext*>(record.data());
    const CodUint8* p = data;
    CodSize left = size;
    if (oxiSm2CiphertextFromDer(cipher, &p, &left) != 0) {
        codCleanError();
        return;
    }
    const CodUint8* q = data;
    CodSize qleft = size;
    CodSize plain = 0;
    // An accepted ciphertext must use up the whole input, and the size-only reader, run on its own
    // cursor, must report the same payload length as the full one.
    if (left != 0 || oxiSm2GetPlainTextSizeFromDer(&q, &qleft, &plain) != 0 || plain != cipher->ciphertextSize) {
        abort();
    }
    CodSize len = 0;
    // A null output only asks for the length; the second call writes and must report that same
    // length.
    if (oxiSm2CiphertextToDer(cipher, nullptr, &len) != 0) {
        abort();
    }
    std::vector<CodUint8> der(len);
    CodUint8* out = der.data();
    CodSize written = 0;
    if (oxiSm2CiphertextToDer(cipher, &out, &written) != 0 || written != len) {
        abort();
    }
    // Both records start zeroed and equally long, so bytes the reader leaves alone cannot make the
    // comparison differ.
    std::vector<CodUint8> again(record.size());
    p = der.data();
    left = der.size();
    if (oxiSm2CiphertextFromDer(reinterpret_cast<OxiSm2Ciphertext*>(again.data()), &p, &left) != 0 ||
        memcmp(again.data(), record.data(), sizeof(OxiSm2Ciphertext) + cipher->ciphertextSize) != 0) {
        abort();
    }
}

void checkSignature(const uint8_t* data, size_t size)
{
    OxiSm2Signature sig;
    const CodUint8* p = data;
    CodSize left = size;
    if (oxiSm2SignatureFromDer(&sig, &p, &left) != 0) {
        codCleanError();
        return;
    }
    // Two 32-byte integers take at most 35 bytes each with sign byte and header, plus 2 for the
    // sequence: 72 in all.
    CodUint8 der[80];
    CodUint8* out = der;
    CodSize len = 0;
    OxiSm2Signature again;
    if (oxiSm2SignatureToDer(&sig, &out, &len) != 0 || len > sizeof(der)) {
        abort();
    }
    p = der;
    left = len;
    if (oxiSm2SignatureFromDer(&again, &p, &left) != 0 || memcmp(&again, &sig, sizeof(sig)) != 0) {
        abort();
    }
}

// Walks the elements of any tag, then decodes the bytes as hex text.
void checkReadersAndHex(const uint8_t* data, size_t size)
{
    const CodUint8* p = data;
    CodSize left = size;
    while (left > 0) {
        const CodUint8* content = nullptr;
        CodSize len = 0;
        // Passing the byte at p as the wanted tag makes every tag match, so only the length
        // decides; the call itself moves p and left on.
        if (oxiAsn1TypeFromDer(*p, &content, &len, &p, &left) != 1 || content + len > data + size) {
            break;
        }
    }
    // The extra byte leaves room for an odd last digit: 5 characters get 3 bytes, but only 2 pairs
    // are written back.
    std::vector<CodUint8> bytes(size / 2 + 1);
    oxiConvertBin(reinterpret_cast<const CodChar*>(data), bytes.data(), static_cast<CodUint32>(size));
    std::string text(size / 2 * 2 + 1, '\0');
    oxiConvertHex(bytes.data(), text.data(), static_cast<CodUint32>(size / 2));
    for (size_t i = 0; i < size / 2 * 2; i++) {
        // Digits come back in upper case, so 'a' must return as 'A'; other characters have no
        // round trip and are skipped.
        if (isxdigit(data[i]) && text[i] != toupper(data[i])) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    checkCiphertext(data, size);
    checkSignature(data, size);
    checkReadersAndHex(data, size);
    return 0;
}
