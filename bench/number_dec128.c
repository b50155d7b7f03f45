/*
 * number_dec128.c
 *    The comparison side of the decimal benchmark: GCC's _Decimal128 (binary integer decimal in
 *    libgcc), reachable from C only. Values cross to C++ as opaque 16-byte records.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef unsigned __int128 u128;

/* BID layout of a finite value with a coefficient below 2^113: sign, 14-bit biased exponent, coefficient. */
void dec128Pack(u128 coef, int exp, int negative, void* out)
{
    u128 bits = coef | ((u128)(uint64_t)(exp + 6176) << 113) | ((u128)(negative != 0) << 127);
    memcpy(out, &bits, 16);
}

void dec128AddLoop(const void* a, const void* b, void* r, size_t n)
{
    const _Decimal128* x = a;
    const _Decimal128* y = b;
    _Decimal128* z = r;
    for (size_t i = 0; i < n; i++) {
        z[i] = x[i] + y[i];
    }
}

void dec128MulLoop(const void* a, const void* b, void* r, size_t n)
{
    const _Decimal128* x = a;
    const _Decimal128* y = b;
    _Decimal128* z = r;
    for (size_t i = 0; i < n; i++) {
        z[i] = x[i] * y[i];
    }
}

void dec128DivLoop(const void* a, const void* b, void* r, size_t n)
{
    const _Decimal128* x = a;
    const _Decimal128* y = b;
    _Decimal128* z = r;
    for (size_t i = 0; i < n; i++) {
        z[i] = x[i] / y[i];
    }
}

/*
 * Text of a finite BID value, "[-]digitsE[-]exp", the way a BID formatter works: unpack the fields,
 * turn the binary coefficient into digits 19 at a time.
 */
static size_t dec128ToText(const _Decimal128* v, char* buf)
{
    u128 bits;
    memcpy(&bits, v, 16);
    int negative = (int)(bits >> 127);
    int exp;
    u128 coef;
    if (((bits >> 125) & 3) == 3) {
        /* the second form: an implicit 100 before a 111-bit coefficient (never canonical here) */
        exp = (int)((bits >> 111) & 0x3FFF) - 6176;
        coef = 0;
    } else {
        exp = (int)((bits >> 113) & 0x3FFF) - 6176;
        coef = bits & (((u128)1 << 113) - 1);
    }
    char tmp[48];
    char* p = tmp + sizeof(tmp);
    const uint64_t pow19 = 10000000000000000000ull;
    while (coef >> 64) {
        uint64_t chunk = (uint64_t)(coef % pow19);
        coef /= pow19;
        for (int i = 0; i < 19; i++) {
            *--p = (char)('0' + chunk % 10);
            chunk /= 10;
        }
    }
    uint64_t low = (uint64_t)coef;
    do {
        *--p = (char)('0' + low % 10);
        low /= 10;
    } while (low != 0);
    char* out = buf;
    if (negative) {
        *out++ = '-';
    }
    size_t n = (size_t)(tmp + sizeof(tmp) - p);
    memcpy(out, p, n);
    out += n;
    *out++ = 'E';
    if (exp < 0) {
        *out++ = '-';
        exp = -exp;
    }
    char e[8];
    int k = 0;
    do {
        e[k++] = (char)('0' + exp % 10);
        exp /= 10;
    } while (exp != 0);
    while (k > 0) {
        *out++ = e[--k];
    }
    return (size_t)(out - buf);
}

static void dec128FromText(const char* s, size_t len, _Decimal128* v)
{
    const char* end = s + len;
    int negative = 0;
    if (s < end && *s == '-') {
        negative = 1;
        s++;
    }
    u128 coef = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        coef = coef * 10 + (unsigned)(*s++ - '0');
    }
    int exp = 0;
    if (s < end && *s == 'E') {
        s++;
        int eneg = 0;
        if (s < end && *s == '-') {
            eneg = 1;
            s++;
        }
        while (s < end) {
            exp = exp * 10 + (*s++ - '0');
        }
        exp = eneg ? -exp : exp;
    }
    dec128Pack(coef, exp, negative, v);
}

/* Text and back for every value; returns a checksum of the text lengths. */
size_t dec128TextRoundTripLoop(const void* a, void* r, size_t n)
{
    const _Decimal128* x = a;
    _Decimal128* z = r;
    size_t total = 0;
    char buf[64];
    for (size_t i = 0; i < n; i++) {
        size_t len = dec128ToText(&x[i], buf);
        dec128FromText(buf, len, &z[i]);
        total += len;
    }
    return total;
}

/* Equality of two values as _Decimal128 (1 when equal). */
int dec128Equal(const void* a, const void* b)
{
    return *(const _Decimal128*)a == *(const _Decimal128*)b;
}

/* Text of every value, each at out + i * stride; returns the total length. */
size_t dec128ToTextLoop(const void* a, char* out, size_t stride, size_t n)
{
    const _Decimal128* x = a;
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        total += dec128ToText(&x[i], out + i * stride);
    }
    return total;
}

/* Values of texts written as dec128ToText writes them ("[-]digitsE[-]exp"), lens[i] bytes each. */
void dec128FromTextLoop(const char* texts, const size_t* lens, size_t stride, void* r, size_t n)
{
    _Decimal128* z = r;
    for (size_t i = 0; i < n; i++) {
        dec128FromText(texts + i * stride, lens[i], &z[i]);
    }
}
