/*
 * oxi_rsrc.cpp
 *    Names of the resource-control modes and queue operations.
 */
#include <strings.h>

#include <array>

#include "rescgroup/oxi_rsrc.h"

namespace {

// Turns resource-control modes and queue operations into text and one queue-operation name back
// into its number. The two arrays feed both the name lookup and the error texts, so kModeNames
// must keep the order of the RsrcMode values that index it.
constexpr std::array<const CodChar*, 4> kModeNames = {"NONE", "CPU", "MEM", "ALL"};
constexpr std::array<const CodChar*, 3> kQueueOpersNames = {"NONE", "COL_QUERY", "ALL"};

// "must be one of [a, b, ...]" written within bufSize: a small buffer gets the text cut short.
template <size_t N>
void writeChoices(CodChar* msg, CodUint32 bufSize, const std::array<const CodChar*, N>& names)
{
    if (msg == nullptr || bufSize == 0) {
        return;
    }
    CodUint32 pos = 0;
    auto put = [&](const CodChar* text) {
        // Stopping at pos + 1 keeps one byte for the terminator: with bufSize 5 the buffer ends up
        // as "must" and a zero.
        for (; *text != '\0' && pos + 1 < bufSize; text++) {
            msg[pos++] = *text;
        }
    };
    put("must be one of [");
    for (size_t i = 0; i < N; i++) {
        if (i != 0) {
            put(", ");
        }
        put(names[i]);
    }
    put("]");
    msg[pos] = '\0';
}

}  // namespace

const CodChar* oxiRsrcModeGetDesc(RsrcMode mode)
{
    CodUint32 id = static_cast<CodUint32>(mode);
    // The unsigned cast turns a negative mode into a huge index, so one comparison rejects both
    // ends.
    return id < kModeNames.size() ? kModeNames[id] : "UNKNOWN";
}

void oxiRsrcModeGetErrMsg(CodChar* msg, CodUint32 bufSize)
{
    writeChoices(msg, bufSize, kModeNames);
}

void oxiRsrcGetQueueOpersErrMsg(CodChar* msg, CodUint32 bufSize)
{
    writeChoices(msg, bufSize, kQueueOpersNames);
}

CodBool oxiRsrcGetSingleQueueOpers(const CodChar* param, RsrcQueueOpers* opers)
{
    if (param == nullptr || opers == nullptr) {
        return COD_FALSE;
    }
    if (strcasecmp(param, "NONE") == 0) {
        *opers = RSRC_QUEUE_OPERS_NONE;
        return COD_TRUE;
    }
    // Both names store the same value, since the two enumerators are both 1.
    if (strcasecmp(param, "COL_QUERY") == 0 || strcasecmp(param, "ALL") == 0) {
        *opers = RSRC_QUEUE_OPERS_COL_QUERY;
        return COD_TRUE;
    }
    return COD_FALSE;
}
