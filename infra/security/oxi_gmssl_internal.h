/*
 * oxi_gmssl_internal.h
 *    The part of GmSSL's TLS connection record that the link code reads, and the release whose
 *    layout it is. Shared with the test stand-in of GmSSL, which keeps its records in this form.
 */
#ifndef OXI_GMSSL_INTERNAL_H
#define OXI_GMSSL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

/* GmSSL 3.1.x: gmssl_version_num() lies in [first, end). */
#define OXI_GMSSL_VERSION_FIRST 30100
#define OXI_GMSSL_VERSION_END 30200

#define OXI_GMSSL_TLS_MAX_CIPHER_SUITES 64
#define OXI_GMSSL_TLS_MAX_RECORD_SIZE 18437
#define OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE 16384

/* The head of GmSSL 3.1's TLS_CONNECT, up to the count of decrypted bytes it holds. */
typedef struct StOxiGmsslConnHead {
    int protocol;
    int isClient;
    int cipherSuites[OXI_GMSSL_TLS_MAX_CIPHER_SUITES];
    size_t cipherSuitesCount;
    int sock;
    uint8_t encedRecord[OXI_GMSSL_TLS_MAX_RECORD_SIZE];
    size_t encedRecordLen;
    uint8_t record[OXI_GMSSL_TLS_MAX_RECORD_SIZE];
    uint8_t databuf[OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE];
    uint8_t* data;
    size_t datalen;
} OxiGmsslConnHead;

#endif /* OXI_GMSSL_INTERNAL_H */
