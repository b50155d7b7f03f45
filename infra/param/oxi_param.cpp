/*
 * oxi_param.cpp
 *    The parameter registry: registration, look-ups by name and by id, and changes of values.
 */
#include "param/oxi_param.h"

#include <string.h>

#include "error/oxi_error_base.h"
#include "adr/oxi_log_base.h"
#include "param/oxi_param_internal.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_timer.h"

namespace {

// Keeps parameters in one flat array and finds them by scanning it, either by section and name or
// by section, unit and id. Items enter through codRegParamSectionUnit, whose checks on ids and
// duplicate names are what both scans rely on. Changes by name or by id find the item and end in
// codSetParamValue, which validates the text, calls the item's callback, then updates the ini file
// and the stored value as the scope asks. The context must be created first, and a file loaded
// before a change can reach it or a save can run. The functions take no lock of their own.
CodParamItem* itemAt(CodParamCtx* ctx, CodUint32 i)
{
    return reinterpret_cast<CodParamItem*>(codDArrayAt(&ctx->paramItems, i));
}

// The unit plays no part in the match, so a name must be unique within its whole section;
// registration enforces that.
CodParamItem* findByName(CodParamCtx* ctx, const CodText* section, const CodText* name)
{
    CodUint32 count = codDArrayCount(&ctx->paramItems);
    for (CodUint32 i = 0; i < count; i++) {
        CodParamItem* item = itemAt(ctx, i);
        if (paramNameEqual(&item->name, name) && paramNameEqual(&item->section, section)) {
            return item;
        }
    }
    return nullptr;
}

CodResult notFoundByName(const CodText* section, const CodText* name)
{
    COD_RAISE(ERR_CMM_PARAMETER_GET_ITEM_BY_NAME,
              "failed to get parameter item by name, section \"%s\", parameter \"%s\" does not exist",
              codErrT2S(section), codErrT2SEx(name));
    return -1;
}

// The unit's items lie together from its first one: the wanted item is id places further on and
// must still be of that unit.
CodResult findById(CodParamCtx* ctx, const CodText* section, const CodText* unit, CodUint32 id, CodParamItem** found)
{
    CodUint32 count = codDArrayCount(&ctx->paramItems);
    for (CodUint32 i = 0; i < count; i++) {
        CodParamItem* first = itemAt(ctx, i);
        if (!paramNameEqual(&first->section, section) || !paramNameEqual(&first->unit, unit)) {
            continue;
        }
        // The sum is taken in 64 bits because a huge id would wrap in 32: with i = 1 and id =
        // 0xFFFFFFFF it would come to 0 and pass the test.
        if (static_cast<CodUint64>(i) + id < count) {
            CodParamItem* item = itemAt(ctx, i + id);
            // Catches an id past the end of the unit. If a unit of 3 items starts at index 5, id 2
            // gives index 7 and matches, while id 3 gives index 8, which belongs to another unit
            // or lies beyond the array.
            if (paramNameEqual(&item->section, section) && paramNameEqual(&item->unit, unit)) {
                *found = item;
                return 0;
            }
        }
        // Ids count from the unit's first item, so trying again from a later one would return the
        // wrong parameter.
        break;
    }
    COD_RAISE(ERR_CMM_PARAMETER_GET_ITEM_BY_ID,
              "failed to get parameter name by id of unit, section \"%s\", unit \"%s\",  parameter id \"%u\" does not "
              "exist",
              codErrT2S(section), codErrT2SEx(unit), id);
    return -1;
}

}  // namespace

CodBool paramNameEqual(const CodText* a, const CodText* b)
{
    if (a->len != b->len) {
        return false;
    }
    for (CodUint32 i = 0; i < a->len; i++) {
        CodChar x = a->str[i];
        CodChar y = b->str[i];
        // Setting bit 0x20 folds ASCII upper case to lower: 'A' (0x41) becomes 'a' (0x61). The
        // range test limits this to letters, since '@' (0x40) and '`' (0x60) also fold together
        // but are different characters. Bytes outside ASCII must match exactly.
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) {
            return false;
        }
    }
    return true;
}

// Refuses text that would not stay a single "name = value" line in a file. A value may contain "="
// but a name may not: "a=b" passes as a value and fails as a name. Empty text passes.
CodResult paramCheckSetting(const CodText* name, const CodText* value)
{
    for (CodUint32 i = 0; i < value->len; i++) {
        CodChar c = value->str[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_VALUE, "the value of parameter %s is invalid, %s", codErrT2S(name),
                      codErrT2SEx(value));
            return -1;
        }
    }
    for (CodUint32 i = 0; i < name->len; i++) {
        CodChar c = name->str[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == '=') {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_VALUE, "the value of parameter %s is invalid, %s", codErrT2S(name),
                      codErrT2SEx(value));
            return -1;
        }
    }
    return 0;
}

void codCreateParamCtx(CodParamCtx* ctx)
{
    // Zeroing leaves iniFile null, which the load, save and destroy functions read as "no file
    // attached".
    memset(ctx, 0, sizeof(*ctx));
    codDArrayInit(&ctx->paramItems, sizeof(CodParamItem), codMemGetSystemAlloc(), 0);
}

// Frees the item array and the attached file. The value buffers belong to whoever supplied them at
// registration and are not freed here.
void codDestroyParamCtx(CodParamCtx* ctx)
{
    codDArrayRelease(&ctx->paramItems);
    if (ctx->iniFile != nullptr) {
        codIniDestroy(ctx->iniFile);
        ctx->iniFile = nullptr;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[PARAM] param context destroy success");
}

// Takes all the items of one unit in one call. The first loop checks the whole list before the
// second adds anything, so a rejected list leaves the registry and the callers' buffers untouched.
CodResult codRegParamSectionUnit(CodParamCtx* ctx, const CodParamItem* items, CodUint32 count)
{
    if (count == 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "parameter list is empty");
        return -1;
    }
    for (CodUint32 i = 0; i < count; i++) {
        const CodParamItem* item = &items[i];
        if (!paramNameEqual(&item->section, &items[0].section)) {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_SECTION, "invalid section %s, expect %s", codErrT2S(&item->section),
                      codErrT2SEx(&items[0].section));
            return -1;
        }
        if (!paramNameEqual(&item->unit, &items[0].unit)) {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_UNIT, "invalid unit %s, expect %s", codErrT2S(&item->unit),
                      codErrT2SEx(&items[0].unit));
            return -1;
        }
        // findById uses the id as an offset from the unit's first item, so ids must run 0, 1, 2 in
        // list order.
        if (item->id != i) {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_ID, "parameter id %d does not match with index %u",
                      static_cast<CodInt32>(item->id), i);
            return -1;
        }
        bool twice = findByName(ctx, &item->section, &item->name) != nullptr;
        // The registry does not hold this list yet, so the earlier entries of the list itself are
        // compared too. Names alone are enough, as their sections were found equal above.
        for (CodUint32 j = 0; j < i && !twice; j++) {
            twice = paramNameEqual(&items[j].name, &item->name);
        }
        if (twice) {
            COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", codErrT2S(&item->name));
            return -1;
        }
    }
    for (CodUint32 i = 0; i < count; i++) {
        // The copy still points to the caller's value buffer, which must therefore outlive the
        // registry entry. The buffer is wiped and the length set to 0, so the default applies
        // until a value is set.
        CodParamItem copy = items[i];
        if (copy.value.str != nullptr && copy.bufSize > 0) {
            memset(copy.value.str, 0, copy.bufSize);
        }
        copy.value.len = 0;
        if (codDArrayPushBackItem(&ctx->paramItems, &copy) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

// On failure the caller's pointer is set to null as well as the error raised.
CodResult codGetParamItemByName(CodParamCtx* ctx, const CodText* section, const CodText* name, CodParamItem** item)
{
    *item = findByName(ctx, section, name);
    return *item != nullptr ? 0 : notFoundByName(section, name);
}

// The unit and id returned are the pair that the look-ups by id expect, together with the same
// section.
CodResult codGetParamIdByName(CodParamCtx* ctx, const CodText* section, const CodText* name, CodText* unit,
                              CodUint32* id)
{
    CodParamItem* item = findByName(ctx, section, name);
    if (item == nullptr) {
        return notFoundByName(section, name);
    }
    *unit = item->unit;
    *id = item->id;
    return 0;
}

CodResult codGetParamNameById(CodParamCtx* ctx, const CodText* section, const CodText* unit, CodUint32 id,
                              CodText* name)
{
    CodParamItem* item = nullptr;
    if (findById(ctx, section, unit, id, &item) != 0) {
        return -1;
    }
    *name = item->name;
    return 0;
}

CodResult codGetParamValueById(CodParamCtx* ctx, const CodText* section, const CodText* unit, CodUint32 id,
                               CodText* value)
{
    CodParamItem* item = nullptr;
    if (findById(ctx, section, unit, id, &item) != 0) {
        return -1;
    }
    codGetParamValue(item, value);
    return 0;
}

CodResult codGetParamTimezoneById(CodParamCtx* ctx, const CodText* section, const CodText* unit, CodUint32 id,
                                  CodInt16* bias)
{
    CodParamItem* item = nullptr;
    if (findById(ctx, section, unit, id, &item) != 0) {
        return -1;
    }
    // An empty value takes the system's time zone bias; the item's defaultValue is not consulted
    // here, unlike in codGetParamValue.
    if (item->value.len == 0) {
        *bias = codGetTimeZoneBias();
        return 0;
    }
    if (codText2Timezone(&item->value, bias) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Length 0 means "not set", so setting an empty value brings the default back. The result is a
// view and not a copy: a later change in memory overwrites the bytes it points to.
void codGetParamValue(const CodParamItem* item, CodText* value)
{
    *value = item->value.len != 0 ? item->value : item->defaultValue;
}

CodResult codGetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name, CodText* value)
{
    CodParamItem* item = findByName(ctx, section, name);
    if (item == nullptr) {
        return notFoundByName(section, name);
    }
    codGetParamValue(item, value);
    return 0;
}

// The callback runs for whatever scope is given, and an item without one cannot be changed. The
// stored value is written last, so the callback receives the item before the new text is copied
// in.
CodResult codSetParamValue(CodParamCtx* ctx, const CodText* section, CodParamItem* item, const CodText* value,
                           CodParamScope scope)
{
    if (item->setSysParam == nullptr) {
        COD_RAISE(ERR_CMM_SET_SYSTEM_PARAMETER, "parameter \"%s\" cannot be modified on system level",
                  codErrT2S(&item->name));
        return -1;
    }
    // A value the file could not hold back on one line, or one that overflows the item's buffer,
    // is refused before the host applies it, so memory and file never disagree.
    if (paramCheckSetting(&item->name, value) != 0) {
        return -1;
    }
    // A value of exactly bufSize bytes fits. A change to the file alone skips this test because
    // nothing is copied into the buffer.
    if ((scope & COD_PARAM_SCOPE_MEMORY) != 0 && value->len > item->bufSize) {
        COD_RAISE(ERR_CMM_PARAMETER_INVALID_VALUE, "the value of parameter %s is invalid, %s", codErrT2S(&item->name),
                  codErrT2SEx(value));
        return -1;
    }
    // Tested before the callback runs, so a missing file is reported before the host has acted on
    // the value.
    if ((scope & COD_PARAM_SCOPE_SPFILE) != 0 && ctx->iniFile == nullptr) {
        COD_RAISE(ERR_CMM_PARAMETER_INI_NOT_LOAD, "ini file has not been loaded, please load ini file first");
        return -1;
    }
    if (item->setSysParam(item, value, scope) != 0) {
        guardErrorCode();
        return -1;
    }
    if ((scope & COD_PARAM_SCOPE_SPFILE) != 0 && codIniUpdateFile(ctx->iniFile, section, &item->name, value) != 0) {
        return -1;
    }
    if ((scope & COD_PARAM_SCOPE_MEMORY) != 0) {
        if (value->len > 0) {
            // memmove, because the value may be a view of this same buffer obtained from
            // codGetParamValue.
            memmove(item->value.str, value->str, value->len);
        }
        // The NUL is written just when there is room: with bufSize 8, a 7-byte value gets one at
        // index 7 and an 8-byte value gets none. Readers must go by len.
        if (value->len < item->bufSize) {
            item->value.str[value->len] = '\0';
        }
        item->value.len = value->len;
    }
    return 0;
}

CodResult codSetParamValueById(CodParamCtx* ctx, const CodText* section, const CodText* unit, CodUint32 id,
                               const CodText* value, CodParamScope scope)
{
    CodParamItem* item = nullptr;
    if (findById(ctx, section, unit, id, &item) != 0) {
        return -1;
    }
    return codSetParamValue(ctx, section, item, value, scope);
}

CodResult codSetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name, const CodText* value,
                                 CodParamScope scope)
{
    CodParamItem* item = findByName(ctx, section, name);
    if (item == nullptr) {
        return notFoundByName(section, name);
    }
    // Both bits must be present for the repeat check to apply. Such a set succeeds while the
    // stored value is empty and is refused once it holds text; other scopes may overwrite freely.
    // The variant by id makes no such check.
    constexpr CodParamScope kLoad = COD_PARAM_SCOPE_MEMORY | COD_PARAM_SCOPE_INIT;
    if ((scope & kLoad) == kLoad && item->value.len != 0) {
        COD_RAISE(ERR_CMM_PARAMETER_REPEAT_SET, "parameter %s cannot be set repeatedly", codErrT2S(&item->name));
        return -1;
    }
    return codSetParamValue(ctx, section, item, value, scope);
}

// Hands the callback back without calling it; the stored value is not changed here.
CodResult codGetSesParamCb(CodParamCtx* ctx, const CodText* section, const CodText* name, CodSetSesParam* callback)
{
    CodParamItem* item = findByName(ctx, section, name);
    if (item == nullptr) {
        return notFoundByName(section, name);
    }
    if (item->setSesParam == nullptr) {
        COD_RAISE(ERR_CMM_SET_SESSION_PARAMETER, "parameter \"%s\" cannot be modified on session level",
                  codErrT2S(&item->name));
        return -1;
    }
    *callback = item->setSesParam;
    return 0;
}

CodResult codLoadParamFile(CodParamCtx* ctx, const CodChar* fileName)
{
    // One file per context: once one is attached, a further call returns 0 without reading, even
    // for a different name.
    if (ctx->iniFile != nullptr) {
        return 0;
    }
    CodIniFile* ini = nullptr;
    if (codIniCreate(fileName, &ini) != 0) {
        COD_RAISE(ERR_CMM_EXEC_INIFILE, "%s inifile %s error", "create", fileName);
        return -1;
    }
    // Attached before the values are applied, because codIniSetParamValue is given the context
    // alone.
    ctx->iniFile = ini;
    if (codIniSetParamValue(ctx) != 0) {
        // A failed load leaves no file attached.
        codIniDestroy(ini);
        ctx->iniFile = nullptr;
        return -1;
    }
    return 0;
}

CodResult codSaveParamFile(CodParamCtx* ctx)
{
    if (ctx->iniFile == nullptr) {
        COD_RAISE(ERR_CMM_PARAMETER_INI_NOT_LOAD, "ini file has not been loaded, please load ini file first");
        return -1;
    }
    return codIniSaveFile(ctx);
}
