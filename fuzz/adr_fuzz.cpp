// Outside bytes as a listener batch, or as one metadata file of a diagnostic repository that is
// then opened and used. First byte: 0 a listener batch; 1 to 4 the incident, problem, run or
// finding file. Nothing may be read outside the batch or the records, whatever the lengths say.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adr/oxi_adr.h"
#include "adr/oxi_log_base.h"
#include "adr/oxi_lsnr_log.h"
#include "error/oxi_error_base.h"

namespace {

std::string gDir;
unsigned gBatches = 0;
unsigned gOpens = 0;

const char* const kFiles[] = {"incident", "problem", "hm_run", "hm_finding"};

std::string metadata(const char* name)
{
    return gDir + "/metadata/" + name;
}

void quiet(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/dev/shm/zor_adr_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        memcpy(dir, "/tmp/zor_adr_fuzz_XXXXXX", sizeof("/tmp/zor_adr_fuzz_XXXXXX"));
        if (mkdtemp(dir) == nullptr) {
            abort();
        }
    }
    gDir = dir;
    mkdir((gDir + "/log").c_str(), 0700);
    mkdir((gDir + "/log/listener").c_str(), 0700);
    mkdir((gDir + "/metadata").c_str(), 0700);
    codSetLogCallback(quiet);
    if (oxiInitLsnrLog(gDir.data(), nullptr) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    unsigned mode = data[0] % 5;
    // An exact heap copy, so a read past the input is caught.
    std::vector<char> body(data + 1, data + size);
    if (mode == 0) {
        if (++gBatches % 256 == 0) {
            truncate((gDir + "/log/listener/listener.log").c_str(), 0);
        }
        lsnrLogWrite(body.data(), static_cast<CodUint32>(body.size()));
        return 0;
    }
    // The other files are kept between runs (made afresh now and then): a new one costs 1 MiB.
    if (++gOpens % 256 == 0) {
        for (const char* f : kFiles) {
            unlink(metadata(f).c_str());
        }
    }
    unlink((gDir + "/hm/hmreport_r1.hm").c_str());
    FILE* f = fopen(metadata(kFiles[mode - 1]).c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    if (oxiInitAdr(gDir.data(), nullptr, COD_TRUE, COD_FALSE) == 0) {
        for (int i = 0; i < 3; i++) {
            oxiThrowIncident(1, 101, const_cast<CodChar*>("arg"), const_cast<CodChar*>("n %d"), i);
        }
        CodText name = {const_cast<CodChar*>("r1"), 2, 0};
        CodUint32 id = 0;
        CodBool exists = COD_FALSE;
        adrReadHmRun(&name, &id, &exists);
        HmRunCheckDef def = {};
        def.runName = name;
        CodUint32 runId = 0;
        if (adrInitHmRunRecord(&def, &runId, &id) == 0) {
            adrUpdateHmRunRecord(id, 0, HM_RUN_COMPLETED);
        }
        oxiAddHmFinding(1, const_cast<CodChar*>("f"), const_cast<CodChar*>("d"), const_cast<CodChar*>("x"));
        id = 0;
        for (int i = 0; i < 8 && adrReadHmFinding(1, &id) == 0 && id != 0; i++) {
        }
        adrDestory();
    }
    codCleanError();
    return 0;
}
