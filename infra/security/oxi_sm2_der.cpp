/*
 * oxi_sm2_der.cpp
 *    The DER writer and reader of SM2 ciphertexts and signatures.
 */
#include "security/oxi_sm2_der.h"

#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// Size of a coordinate, of the SM3 hash and of each signature half: 256 bits.
constexpr CodSize kFieldSize = 32;

// Length bytes after the tag: short form up to 127, else 0x80 + n and n big-endian bytes.
CodSize lengthSize(CodSize len)
{
    if (len <= 0x7F) {
        return 1;
    }
    // Counts the significant bytes of len: 300 is 0x12C, so n is 2 and the result 3, for the bytes
    // 82 01 2C. Stopping at 4 is enough because oxiAsn1HeaderToDer refuses longer lengths.
    CodSize n = 1;
    while (n < 4 && (len >> (8 * n)) != 0) {
        n++;
    }
    return 1 + n;
}

// An empty element may come with no content pointer: memcpy must not see it.
void put(CodUint8** out, const CodUint8* bytes, CodSize n)
{
    // Without an output nothing is written, yet the callers still add to their running length, so
    // the same code serves for measuring and for writing. Room is not checked here: the caller
    // must provide what a measuring pass reports.
    if (out != nullptr && *out != nullptr && n != 0) {
        memcpy(*out, bytes, n);
        *out += n;
    }
}

void putByte(CodUint8** out, CodUint8 b)
{
    put(out, &b, 1);
}

// Drops leading zero bytes but one.
void stripZeros(const CodUint8*& a, CodSize& alen)
{
    // The last byte stays even when it is zero, so the value 0 keeps one byte: 00 00 05 becomes
    // 05, and 00 00 becomes 00. Pointer and length are references, so the caller's own variables
    // move.
    while (alen > 1 && a[0] == 0) {
        a++;
        alen--;
    }
}

// Copies a magnitude of at most 32 bytes right-aligned into a zeroed 32-byte field.
bool putField(CodUint8* field, const CodUint8* a, CodSize alen)
{
    // Stripping comes before the size check, so a longer input passes if its surplus bytes are
    // leading zeros.
    stripZeros(a, alen);
    if (alen > kFieldSize) {
        return false;
    }
    memset(field, 0, kFieldSize);
    // Restores the zeros that an INTEGER drops: a 31-byte value starts at field + 1, behind one
    // zero byte.
    memcpy(field + kFieldSize - alen, a, alen);
    return true;
}

// The elements of a DER ciphertext, pointing into the input.
struct Sm2CipherAssist {
    // Content of the outer SEQUENCE, in which the other pointers lie. Nothing is copied, so the
    // input must outlive this struct.
    const CodUint8* d;
    CodSize dlen;
    const CodUint8* x;
    CodSize xlen;
    const CodUint8* y;
    CodSize ylen;
    const CodUint8* hash;
    CodSize hashlen;
    const CodUint8* c;
    CodSize clen;
};

// A SEQUENCE that is the whole input; its content in seq.
bool readWholeSequence(const CodUint8** in, CodSize* inlen, const CodUint8** seq, CodSize* seqlen)
{
    // Works on copies so that the caller's cursor moves only on success. seq and seqlen may be set
    // even when the result is false, as with bytes left over after the SEQUENCE.
    const CodUint8* p = *in;
    CodSize left = *inlen;
    if (oxiAsn1TypeFromDer(OXI_ASN1_TAG_SEQUENCE, seq, seqlen, &p, &left) != 1 || left != 0) {
        return false;
    }
    *in = p;
    *inlen = left;
    return true;
}

// Checks the whole structure before anything is handed on, so the callers can copy from the
// pointers without further checks on the fixed sizes. An empty last OCTET STRING is accepted and
// gives clen 0.
bool parseCiphertext(const CodUint8** in, CodSize* inlen, Sm2CipherAssist* a)
{
    *a = Sm2CipherAssist{};
    if (in == nullptr || *in == nullptr || inlen == nullptr) {
        return false;
    }
    const CodUint8* p = *in;
    CodSize left = *inlen;
    if (!readWholeSequence(&p, &left, &a->d, &a->dlen)) {
        return false;
    }
    const CodUint8* d = a->d;
    CodSize dlen = a->dlen;
    // Each reader consumes its element from d and dlen, so the calls must stay in this order. A
    // coordinate with its top bit set takes 33 bytes in DER, but the reader has dropped the sign
    // byte by the time the length is compared with 32. Anything still left after the fourth
    // element is refused.
    if (oxiAsn1Int32FromDerEx(OXI_ASN1_TAG_INTEGER, &a->x, &a->xlen, &d, &dlen) != 1 || a->xlen > kFieldSize ||
        oxiAsn1Int32FromDerEx(OXI_ASN1_TAG_INTEGER, &a->y, &a->ylen, &d, &dlen) != 1 || a->ylen > kFieldSize ||
        oxiAsn1TypeFromDer(OXI_ASN1_TAG_OCTET_STRING, &a->hash, &a->hashlen, &d, &dlen) != 1 ||
        a->hashlen != kFieldSize || oxiAsn1TypeFromDer(OXI_ASN1_TAG_OCTET_STRING, &a->c, &a->clen, &d, &dlen) != 1 ||
        dlen != 0) {
        return false;
    }
    *in = p;
    *inlen = left;
    return true;
}

CodResult cipherFromDerFailed()
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "convert cipher text from der format",
              "invalid cipher");
    return -1;
}

}  // namespace

CodInt32 oxiAsn1HeaderToDer(CodInt32 tag, CodSize len, CodUint8** out, CodSize* outlen)
{
    // Checked before the first byte is written. The limit matches the four length bytes that
    // lengthSize can count.
    if (outlen == nullptr || len > 0xFFFFFFFFu) {
        return -1;
    }
    putByte(out, static_cast<CodUint8>(tag));
    CodSize n = lengthSize(len);
    if (n == 1) {
        putByte(out, static_cast<CodUint8>(len));
    } else {
        // n includes this first byte, hence the minus one. For 300, n is 3: this writes 82, the
        // loop writes 01 and 2C, and 4 bytes with the tag are added to the running length.
        putByte(out, static_cast<CodUint8>(0x80 + n - 1));
        for (CodSize i = n - 1; i > 0; i--) {
            putByte(out, static_cast<CodUint8>(len >> (8 * (i - 1))));
        }
    }
    *outlen += 1 + n;
    return 1;
}

// A null outlen is caught by the header writer before the addition below. d may be null when dlen
// is 0.
CodInt32 oxiAsn1TypeToDer(CodInt32 tag, const CodUint8* d, CodSize dlen, CodUint8** out, CodSize* outlen)
{
    if (oxiAsn1HeaderToDer(tag, dlen, out, outlen) != 1) {
        return -1;
    }
    put(out, d, dlen);
    *outlen += dlen;
    return 1;
}

CodInt32 oxiAsn1Int32ToDerEx(CodInt32 tag, const CodUint8* a, CodSize alen, CodUint8** out, CodSize* outlen)
{
    // The upper limit leaves room for the sign byte within a 32-bit length.
    if (outlen == nullptr || a == nullptr || alen < 1 || alen > 0x7FFFFFFF) {
        return -1;
    }
    stripZeros(a, alen);
    // INTEGER is signed, so a magnitude with its top bit set would read as negative; a zero byte
    // in front prevents that. The byte 80 becomes 02 02 00 80, while 7F becomes 02 01 7F.
    bool sign = (a[0] & 0x80) != 0;
    // The sign flag counts as 0 or 1 here and in the running length, which must match the bytes
    // written.
    if (oxiAsn1HeaderToDer(tag, alen + sign, out, outlen) != 1) {
        return -1;
    }
    if (sign) {
        putByte(out, 0);
    }
    put(out, a, alen);
    *outlen += alen + sign;
    return 1;
}

CodInt32 oxiAsn1LengthFromDer(CodSize* len, const CodUint8** in, CodSize* inlen)
{
    if (len == nullptr || in == nullptr || *in == nullptr || inlen == nullptr || *inlen == 0) {
        return -1;
    }
    const CodUint8* p = *in;
    CodSize left = *inlen;
    CodSize value = *p++;
    left--;
    if (value >= 0x80) {
        // The low seven bits count the length bytes that follow. 80 alone, the indefinite form, is
        // not allowed in DER, and more than four bytes are refused.
        CodSize n = value & 0x7F;
        if (n == 0 || n > 4 || n > left) {
            return -1;
        }
        value = 0;
        for (CodSize i = 0; i < n; i++) {
            // Big-endian: 82 01 2C gives 1, then 1 * 256 + 44 = 300.
            value = value << 8 | *p++;
        }
        left -= n;
    }
    // Ensures that the content lies within the input, which oxiAsn1TypeFromDer relies on when it
    // steps over it.
    if (value > left) {
        return -1;
    }
    *len = value;
    *in = p;
    *inlen = left;
    return 1;
}

CodInt32 oxiAsn1TypeFromDer(CodInt32 tag, const CodUint8** d, CodSize* dlen, const CodUint8** in, CodSize* inlen)
{
    if (d == nullptr || dlen == nullptr || in == nullptr || inlen == nullptr || (*in == nullptr && *inlen != 0)) {
        return -1;
    }
    // An absent element is not an error here: the cursor stays put, so a caller could try another
    // tag. The SM2 readers demand 1 and so treat it as failure.
    if (*inlen == 0 || **in != static_cast<CodUint8>(tag)) {
        *d = nullptr;
        *dlen = 0;
        return 0;
    }
    const CodUint8* p = *in + 1;
    CodSize left = *inlen - 1;
    CodSize len = 0;
    if (oxiAsn1LengthFromDer(&len, &p, &left) != 1) {
        // On a bad length d, dlen and the cursor all keep their old values.
        return -1;
    }
    *d = p;
    *dlen = len;
    *in = p + len;
    *inlen = left - len;
    return 1;
}

CodInt32 oxiAsn1Int32FromDerEx(CodInt32 tag, const CodUint8** a, CodSize* alen, const CodUint8** in, CodSize* inlen)
{
    // A null in or inlen becomes a null cursor or an empty input, which gives -1 or 0 below.
    // Success therefore implies that both are set, and the writes at the end need no check of
    // their own.
    const CodUint8* p = in != nullptr ? *in : nullptr;
    CodSize left = inlen != nullptr ? *inlen : 0;
    const CodUint8* v = nullptr;
    CodSize vlen = 0;
    CodInt32 r = oxiAsn1TypeFromDer(tag, &v, &vlen, &p, &left);
    if (r != 1) {
        if (r == 0 && a != nullptr && alen != nullptr) {
            *a = nullptr;
            *alen = 0;
        }
        return a == nullptr || alen == nullptr ? -1 : r;
    }
    // Refuses an empty value, one with its sign bit set, and a leading zero that is not needed: 00
    // 7F fails, 00 80 passes, and a single 00 is the value 0.
    if (a == nullptr || alen == nullptr || vlen == 0 || (v[0] & 0x80) != 0 ||
        (v[0] == 0 && vlen > 1 && (v[1] & 0x80) == 0)) {
        return -1;
    }
    // The remaining leading zero is only the sign byte, so 00 80 is returned as 80.
    if (v[0] == 0 && vlen > 1) {
        v++;
        vlen--;
    }
    *a = v;
    *alen = vlen;
    *in = p;
    *inlen = left;
    return 1;
}

CodResult oxiSm2CiphertextToDer(const OxiSm2Ciphertext* cipher, CodUint8** out, CodSize* outlen)
{
    // The SEQUENCE header precedes its content and holds its length, which varies with the
    // shortened integers, so a first pass without output measures the content. With both top bits
    // set and a 2-byte ciphertext that is 35 + 35 + 34 + 4 = 108 bytes, 110 with the header.
    CodSize content = 0;
    bool ok = cipher != nullptr && outlen != nullptr &&
              oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, cipher->point.x, kFieldSize, nullptr, &content) == 1 &&
              oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, cipher->point.y, kFieldSize, nullptr, &content) == 1 &&
              oxiAsn1TypeToDer(OXI_ASN1_TAG_OCTET_STRING, cipher->hash, kFieldSize, nullptr, &content) == 1 &&
              oxiAsn1TypeToDer(OXI_ASN1_TAG_OCTET_STRING, cipher->ciphertext, cipher->ciphertextSize, nullptr,
                               &content) == 1;
    // The second pass repeats the same elements in the same order; if the two lists differed, the
    // length in the header would be wrong. outlen is added to, so the caller sets its starting
    // value.
    ok = ok && oxiAsn1HeaderToDer(OXI_ASN1_TAG_SEQUENCE, content, out, outlen) == 1 &&
         oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, cipher->point.x, kFieldSize, out, outlen) == 1 &&
         oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, cipher->point.y, kFieldSize, out, outlen) == 1 &&
         oxiAsn1TypeToDer(OXI_ASN1_TAG_OCTET_STRING, cipher->hash, kFieldSize, out, outlen) == 1 &&
         oxiAsn1TypeToDer(OXI_ASN1_TAG_OCTET_STRING, cipher->ciphertext, cipher->ciphertextSize, out, outlen) == 1;
    if (!ok) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "convert cipher text to der format",
                  "invalid cipher");
        return -1;
    }
    return 0;
}

CodResult oxiSm2CiphertextFromDer(OxiSm2Ciphertext* cipher, const CodUint8** in, CodSize* inlen)
{
    Sm2CipherAssist a;
    // The input is parsed in full first, so a malformed one leaves cipher untouched.
    if (cipher == nullptr || !parseCiphertext(in, inlen, &a)) {
        return cipherFromDerFailed();
    }
    // Clears the fixed part alone; sizeof does not include the flexible array behind it.
    memset(cipher, 0, sizeof(*cipher));
    // The result can be ignored since parseCiphertext has limited both lengths to 32.
    putField(cipher->point.x, a.x, a.xlen);
    putField(cipher->point.y, a.y, a.ylen);
    memcpy(cipher->hash, a.hash, kFieldSize);
    // Copies a.clen bytes behind the struct, so the caller must have allocated for them;
    // oxiSm2GetPlainTextSizeFromDer gives that number beforehand.
    memcpy(cipher->ciphertext, a.c, a.clen);
    cipher->ciphertextSize = static_cast<CodUint32>(a.clen);
    return 0;
}

// Moves the cursor past the ciphertext on success, just as decoding does. To measure first and
// decode after, pass copies of in and inlen here.
CodResult oxiSm2GetPlainTextSizeFromDer(const CodUint8** in, CodSize* inlen, CodSize* size)
{
    Sm2CipherAssist a;
    if (size == nullptr || !parseCiphertext(in, inlen, &a)) {
        return cipherFromDerFailed();
    }
    *size = a.clen;
    return 0;
}

CodResult oxiSm2SignatureToDer(const OxiSm2Signature* sig, CodUint8** out, CodSize* outlen)
{
    // Measured first, then written, as for ciphertexts. Two halves with their top bits set take 35
    // bytes each, so the longest signature is 72 bytes with its header.
    CodSize content = 0;
    bool ok = sig != nullptr && outlen != nullptr &&
              oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, sig->r, kFieldSize, nullptr, &content) == 1 &&
              oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, sig->s, kFieldSize, nullptr, &content) == 1;
    ok = ok && oxiAsn1HeaderToDer(OXI_ASN1_TAG_SEQUENCE, content, out, outlen) == 1 &&
         oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, sig->r, kFieldSize, out, outlen) == 1 &&
         oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, sig->s, kFieldSize, out, outlen) == 1;
    if (!ok) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "convert signature to der format",
                  "invalid signature");
        return -1;
    }
    return 0;
}

CodResult oxiSm2SignatureFromDer(OxiSm2Signature* sig, const CodUint8** in, CodSize* inlen)
{
    const CodUint8* p = in != nullptr ? *in : nullptr;
    CodSize left = inlen != nullptr ? *inlen : 0;
    const CodUint8* d = nullptr;
    CodSize dlen = 0;
    const CodUint8* r = nullptr;
    CodSize rlen = 0;
    const CodUint8* s = nullptr;
    CodSize slen = 0;
    // Both halves and the absence of trailing bytes are checked before sig is written, so a
    // failure leaves sig and the cursor as they were.
    bool ok = sig != nullptr && p != nullptr && readWholeSequence(&p, &left, &d, &dlen) &&
              oxiAsn1Int32FromDerEx(OXI_ASN1_TAG_INTEGER, &r, &rlen, &d, &dlen) == 1 && rlen <= kFieldSize &&
              oxiAsn1Int32FromDerEx(OXI_ASN1_TAG_INTEGER, &s, &slen, &d, &dlen) == 1 && slen <= kFieldSize &&
              dlen == 0;
    if (!ok) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "convert signature from der format",
                  "invalid signature");
        return -1;
    }
    // Halves shorter than 32 bytes are padded with zeros in front; the lengths were checked above,
    // so putField cannot fail here.
    putField(sig->r, r, rlen);
    putField(sig->s, s, slen);
    *in = p;
    *inlen = left;
    return 0;
}
