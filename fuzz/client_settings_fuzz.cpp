// Outside bytes as the client's settings: the first byte chooses where they go. 0: the whole
// client settings file, read by the environment's loader and the TLCP loader; 1 to 69: the value
// of that environment attribute; 128 to 149: the value of connection attribute (byte - 128).
// Checks that every text the loaders keep stays NUL-terminated inside its field and that the
// charset ids stay in the table.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qac_conn_internal.h"
#include "qac_env_internal.h"
#include "qac_tls_internal.h"
#include "string/oxi_charset.h"

namespace {

struct Home {
    std::string dir;
    std::string file;
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;

    Home()
    {
        char pattern[] = "/tmp/zor_settings_fuzz_XXXXXX";
        dir = mkdtemp(pattern);
        std::string client = dir + "/client";
        mkdir(client.c_str(), 0700);
        file = client + "/zorc_env.ini";
        setenv("ZORDB_HOME", dir.c_str(), 1);
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0) {
            abort();
        }
    }
};

bool terminated(const CodChar* field, size_t size)
{
    return memchr(field, '\0', size) != nullptr;
}

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> rest(data + 1, data + size);
    if (data[0] == 0) {
        FILE* f = fopen(home.file.c_str(), "wb");
        if (f == nullptr) {
            return 0;
        }
        fwrite(rest.data(), 1, rest.size(), f);
        fclose(f);
        chmod(home.file.c_str(), 0600);
        (void)qacLoadEnv();
        check(terminated(gClientEnv.data, sizeof(gClientEnv.data)));
        check(gClientEnv.charset <= GB18030 && gClientEnv.charset != UTF16);
        SSLConfig config;
        memset(&config, 0, sizeof(config));
        (void)qacLoadTlcpConfig(&config);
        check(terminated(config.tlcpCaCertFile, sizeof(config.tlcpCaCertFile)) &&
              terminated(config.tlcpCertFile, sizeof(config.tlcpCertFile)) &&
              terminated(config.tlcpEncKeyFile, sizeof(config.tlcpEncKeyFile)) &&
              terminated(config.tlcpEncPass, sizeof(config.tlcpEncPass)));
    } else if (data[0] < 70) {
        (void)qacSetEnvAttr(home.env, static_cast<QacEnvAttr>(data[0]), rest.data(),
                            static_cast<QacInt32>(rest.size()));
        check(terminated(home.env->data, sizeof(home.env->data)));
        check(home.env->varEnv.dateFormat.len <= QAC_FORMAT_MAX_LEN);
        check(home.env->charset <= GB18030 && home.env->charset != UTF16);
    } else if (data[0] >= 128 && data[0] < 150) {
        rest.push_back(0);  // text attributes take NUL-terminated values
        CodInt32 id = data[0] - 128;
        if (id != 8 && id != 16) {  // those two store the argument itself, not its bytes
            (void)qacSetConnAttr(home.conn, static_cast<QacConnAttr>(id), rest.data(),
                                 static_cast<QacInt32>(rest.size() - 1));
        }
        check(terminated(home.conn->attr.clientSetCompatVector, QAC_COMPAT_VECTOR_SIZE));
        check(terminated(home.conn->attr.logonInfo, QAC_LOGON_INFO_SIZE));
    }
    codCleanError();
    return 0;
}
