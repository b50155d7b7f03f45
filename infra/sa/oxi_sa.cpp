/*
 * oxi_sa.cpp
 *    Label comparisons of label-based access control.
 */
#include "sa/oxi_sa.h"

#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

// Converts security label texts into numbers and decides read and write access by comparing them.
// saConvNameToComp cuts a label into level, compartments and groups, and passes each list to
// saConvArray, which calls the caller's operation for every non-empty name. The access checks then
// work on the numbers alone, with this linear search as their set test; storeItem uses the same
// search to drop repeats. An array of no numbers contains nothing.
CodBool saIsVarInUint16Array(const CodUint16* array, CodUint32 num, CodUint16 value)
{
    for (CodUint32 i = 0; i < num; i++) {
        if (array[i] == value) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodBool saEvalAccessRead(const SaComponent* userSa, const SaComponent* colSa)
{
    if (userSa->level < colSa->level) {
        return COD_FALSE;
    }
    // Every compartment must be held: an object with {2, 5} refuses a user with {1, 2}, because 5
    // is not found. An object without compartments passes here.
    for (CodUint16 i = 0; i < colSa->cmprtCount; i++) {
        if (!saIsVarInUint16Array(userSa->cmprts, userSa->cmprtCount, colSa->cmprts[i])) {
            return COD_FALSE;
        }
    }
    // Groups restrict an object to their members: one shared group is enough.
    if (colSa->groupCount == 0) {
        return COD_TRUE;
    }
    for (CodUint16 i = 0; i < colSa->groupCount; i++) {
        if (saIsVarInUint16Array(userSa->groups, userSa->groupCount, colSa->groups[i])) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodBool saEvalAccessWrite(const SaComponent* userSa, CodUint16 userMinLevel, const SaComponent* colSa)
{
    // This floor concerns the object, not the user: with userMinLevel 3 an object of level 2 is
    // refused even to a user of level 9.
    if (colSa->level < userMinLevel) {
        return COD_FALSE;
    }
    return saEvalAccessRead(userSa, colSa);
}

namespace {

CodResult storeItem(SaNameToNumOp op, CodPointer ctx, const CodText* name, CodUint16* data, CodUint16 room,
                    CodUint16* count, bool keepRepeats)
{
    CodUint16 num = 0;
    if (op(ctx, name, &num) != 0) {
        guardErrorCode();
        return -1;
    }
    // The repeat test comes before the room test, so a repeated name still succeeds when the array
    // is full.
    if (!keepRepeats && saIsVarInUint16Array(data, *count, num)) {
        return 0;
    }
    // The list comes from outside: it must fit the caller's array.
    if (*count >= room) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "too many items in the label list");
        return -1;
    }
    data[(*count)++] = num;
    return 0;
}

}  // namespace

CodResult saConvArray(SaNameToNumOp nameToNumOp, CodPointer opCtx, const CodText* text, CodUint16* data,
                      CodUint16* dataCount, CodChar intervalFlag)
{
    // The count field is room on entry and result on exit; it is overwritten only on success, so a
    // failure leaves the room value in it.
    CodUint16 room = *dataCount;
    CodUint16 count = 0;
    bool keepRepeats = intervalFlag == '%';
    CodText rest = *text;
    CodText piece;
    CodText after;
    while (codTextSplit(&rest, intervalFlag, &piece, &after, UTF8)) {
        // Empty pieces are skipped: "A,,B" split at a comma stores two numbers.
        if (piece.len > 0 && storeItem(nameToNumOp, opCtx, &piece, data, room, &count, keepRepeats) != 0) {
            return -1;
        }
        rest = after;
    }
    codTextTrim(&rest, UTF8);
    // The text after the last separator is never returned by the split, so it is stored here.
    if (rest.len > 0 && storeItem(nameToNumOp, opCtx, &rest, data, room, &count, keepRepeats) != 0) {
        return -1;
    }
    *dataCount = count;
    return 0;
}

CodResult saConvNameToComp(const SaConverter* converter, const CodText* nameStrVal, SaComponent* comp)
{
    const SaConvertIntvl& iv = converter->interval;
    CodText level;
    CodText rest;
    CodUint16 cmprtRoom = comp->cmprtCount;
    CodUint16 groupRoom = comp->groupCount;
    // Both counts are cleared once the room is saved, so a failed conversion cannot leave a room
    // size standing as a count of stored numbers.
    comp->cmprtCount = 0;
    comp->groupCount = 0;
    if (!codTextSplit(nameStrVal, iv.Flag, &level, &rest, codGetLocalCharset())) {
        level = *nameStrVal;
        codTextTrim(&level, codGetLocalCharset());
        if (converter->levelOp(converter->levelCtx, &level, &comp->level) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    if (converter->levelOp(converter->levelCtx, &level, &comp->level) != 0) {
        guardErrorCode();
        return -1;
    }
    CodText cmprts;
    CodText groups;
    bool hasGroups = codTextSplit(&rest, iv.Flag, &cmprts, &groups, codGetLocalCharset());
    // Without a second Flag the whole remainder is the compartment list and groupCount stays 0.
    if (!hasGroups) {
        cmprts = rest;
    }
    CodUint16 n = cmprtRoom;
    if (saConvArray(converter->cmprtOp, converter->cmprtCtx, &cmprts, comp->cmprts, &n, iv.innerFlag) != 0) {
        return -1;
    }
    comp->cmprtCount = n;
    if (hasGroups) {
        n = groupRoom;
        if (saConvArray(converter->groupOp, converter->groupCtx, &groups, comp->groups, &n, iv.innerFlag) != 0) {
            return -1;
        }
        comp->groupCount = n;
    }
    return 0;
}
