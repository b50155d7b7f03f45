// Nodes with TLS on in tests: a cluster CA and node certificates made by the openssl tool, and
// the profile settings and certificate loader of a host.
#ifndef TESTS_INFRA_ICS_ICS_TLS_HOST_H
#define TESTS_INFRA_ICS_ICS_TLS_HOST_H

#include <functional>
#include <string>

#include "ics_node_host.h"
#include "infra/security/openssl_cli.h"

namespace icstest {

// The cluster CA, another CA of the same name, node certificates whose common name is the node
// id ("n2other" from the other CA, "n3" for node 3), and DH parameters; made once per binary.
class NodePki {
public:
    bool make()
    {
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        bool ok = cli_.run("req -x509 " + ec + "-keyout ca.key -out ca.pem -days 2 -subj /CN=cluster-ca") &&
                  cli_.run("req -x509 " + ec + "-keyout ca2.key -out ca2.pem -days 2 -subj /CN=cluster-ca") &&
                  cli_.run("genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem");
        // name, common name, signing CA
        const char* const certs[][3] = {{"n1", "1", "ca"}, {"n2", "2", "ca"}, {"n2other", "2", "ca2"}, {"n3", "3", "ca"}};
        for (const auto& c : certs) {
            std::string n = c[0];
            ok = ok && cli_.run("req " + ec + "-keyout " + n + ".key -out " + n + ".csr -subj /CN=" + c[1]) &&
                 cli_.run("x509 -req -in " + n + ".csr -CA " + c[2] + ".pem -CAkey " + c[2] +
                          ".key -CAcreateserial -out " + n + ".pem -days 2");
        }
        return ok;
    }
    std::string path(const std::string& name) const { return cli_.path(name); }

private:
    OpensslCli cli_;
};

inline const NodePki* nodePki()
{
    static NodePki pki;
    static const bool made = pki.make();
    return made ? &pki : nullptr;
}

// The host's loader has no instance: each node is started right after naming its certificate.
inline std::string gTlsCert;
inline std::string gTlsKey;
inline std::string gTlsDh;

inline CodResult loadNodeSslConfig(SSLConfig* config)
{
    snprintf(config->certFile, sizeof(config->certFile), "%s", gTlsCert.c_str());
    snprintf(config->keyFile, sizeof(config->keyFile), "%s", gTlsKey.c_str());
    snprintf(config->dhParamFile, sizeof(config->dhParamFile), "%s", gTlsDh.c_str());
    return 0;
}

// dir ends with a slash; cert "n1" names n1.pem and n1.key there.
inline void useCert(const std::string& dir, const std::string& cert)
{
    gTlsCert = dir + cert + ".pem";
    gTlsKey = dir + cert + ".key";
    gTlsDh = dir + "dh.pem";
}

// TLS on, trusting dir's CA file ca, with an opened and initialised TLS library table.
inline std::function<void(IcsProfile&)> tlsProfile(const std::string& dir, SSLCallBackSet* table,
                                                   const std::string& ca = "ca.pem")
{
    std::string caPath = dir + ca;
    return [caPath, table](IcsProfile& p) {
        p.sslProfile.sslOn = COD_TRUE;
        p.sslProfile.icsLoadSSLConfig = loadNodeSslConfig;
        p.sslProfile.sslCallBackSet = table;
        snprintf(p.sslProfile.caFile, sizeof(p.sslProfile.caFile), "%s", caPath.c_str());
    };
}

inline void startWithCert(NodeHost& node, const std::string& dir, const std::string& cert)
{
    useCert(dir, cert);
    node.start();
}

}  // namespace icstest

#endif  // TESTS_INFRA_ICS_ICS_TLS_HOST_H
