/*
 * oxi_sa.cpp
 *    Label comparisons of label-based access control.
 */
#include "sa/oxi_sa.h"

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
    if (colSa->level < userMinLevel) {
        return COD_FALSE;
    }
    return saEvalAccessRead(userSa, colSa);
}
