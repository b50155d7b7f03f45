/*
 * oxi_sa.h
 *    Label-based access control: security labels in numbers and the read and write checks.
 *
 * A label is a level, a set of compartments and a set of groups. What a level, compartment or
 * group number means is the server's business; here they are only compared.
 */
#ifndef OXI_SA_H
#define OXI_SA_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StSaComponent {
    CodUint16 level;
    CodUint16 cmprtCount;
    CodUint16 groupCount;
    CodUint8 action;
    CodUint8 reserved;
    CodUint16* cmprts; /* caller-owned, cmprtCount numbers */
    CodUint16* groups; /* caller-owned, groupCount numbers */
} SaComponent;

typedef enum EnSaConvertType {
    SA_SLABEL_TO_SACOMPONENT = 0,
    SA_ILABEL_TO_SACOMPONENT = 1,
} SaConvertType;

typedef struct StSaConvertIntvl {
    SaConvertType type;
    CodChar Flag;      /* between level, compartments and groups */
    CodChar innerFlag; /* between the items of a list */
} SaConvertIntvl;

/* Converts one name of a label into its number. */
typedef CodResult (*SaNameToNumOp)(CodPointer ctx, const CodText* name, CodUint16* num);

typedef struct StSaConverter {
    SaConvertIntvl interval;
    CodPointer levelCtx;
    SaNameToNumOp levelOp;
    CodPointer cmprtCtx;
    SaNameToNumOp cmprtOp;
    CodPointer groupCtx;
    SaNameToNumOp groupOp;
} SaConverter;

/*
 * Converts a label text (level [Flag compartments [Flag groups]]) into comp; lists are split at
 * innerFlag. On entry comp->cmprtCount and comp->groupCount give the room of comp->cmprts and
 * comp->groups; on success they give the numbers stored. Conversion failures are passed on.
 */
OXI_EXPORT CodResult saConvNameToComp(const SaConverter* converter, const CodText* nameStrVal, SaComponent* comp);
/*
 * Converts a list split at intervalFlag into data; *dataCount is the room of data on entry and the
 * count stored on success. Repeats are stored once, except with the interval flag "%". Error 3
 * when the list does not fit.
 */
OXI_EXPORT CodResult saConvArray(SaNameToNumOp nameToNumOp, CodPointer opCtx, const CodText* text, CodUint16* data,
                                 CodUint16* dataCount, CodChar intervalFlag);
/* True when value is among the num numbers of array. */
OXI_EXPORT CodBool saIsVarInUint16Array(const CodUint16* array, CodUint32 num, CodUint16 value);
/*
 * Read access: the user's level is at least the object's, the user holds every compartment of
 * the object and, when the object has groups, at least one of them.
 */
OXI_EXPORT CodBool saEvalAccessRead(const SaComponent* userSa, const SaComponent* colSa);
/* Write access: the object's level is at least userMinLevel and read access holds. */
OXI_EXPORT CodBool saEvalAccessWrite(const SaComponent* userSa, CodUint16 userMinLevel, const SaComponent* colSa);

COD_EXTERN_C_END

#endif /* OXI_SA_H */
