/*
 * oxi_zoron_path.h
 *    JSON path expressions over zoron documents: "$" the whole document, ".key" or ."quoted key"
 *    a member, ".*" every member, "[i]", "[last-i]", "[i to j]", "[*]" elements, "..key" a
 *    member at any depth, and ".type()", ".count()", ".size()" at the end.
 *
 * zoronPathExprInit parses the text once into a chain of steps headed by the caller's record;
 * names view the path text unless an escape forced a copy, so the text must outlive the chain.
 * zoronPathQuery collects the selected values in a result tree of views into the document (the
 * document must outlive the tree); the item functions make small documents of their own.
 * Errors: 721 for every syntax error (720 for an escaped surrogate), 722 no result, 723 several
 * results where one is wanted, 724 a function step without wrapper.
 */
#ifndef OXI_ZORON_PATH_H
#define OXI_ZORON_PATH_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

typedef enum EnZoronPathExprType {
    ZORON_PATH_ROOT = 0,
    ZORON_PATH_OBJECT_STEP = 1,
    ZORON_PATH_ARRAY_STEP = 2,
    ZORON_PATH_DESCENDENT_STEP = 3,
    ZORON_PATH_FUNC_STEP = 4,
    ZORON_PATH_UNMATCHABLE = 5,
} ZoronPathExprType;

typedef enum EnZoronPathExprIndexType {
    ZORON_PATH_INDEX_SINGLE = 0,
    ZORON_PATH_INDEX_TO = 1,
    ZORON_PATH_INDEX_WILDCARD = 2,
} ZoronPathExprIndexType;

/* backward: counted from the end ("last" is backward 0, "last-3" backward 3). */
typedef struct StZoronPathIndex {
    CodUint32 backward : 1;
    CodUint32 index : 31;
} ZoronPathIndex;

typedef struct StZoronPathIndices {
    ZoronPathExprIndexType ty;
    ZoronPathIndex start;
    ZoronPathIndex end; /* ranges only */
    struct StZoronPathIndices* next;
} ZoronPathIndices;

typedef enum EnZoronPathFunc {
    ZORON_PATH_FUNC_TYPE = 0,
    ZORON_PATH_FUNC_COUNT = 1,
    ZORON_PATH_FUNC_SIZE = 2,
} ZoronPathFunc;

/* One step; an object step whose field has a null str is the wildcard ".*". A field with aux
 * 255 owns its bytes. */
typedef struct StZoronPathExpr {
    ZoronPathExprType ty;
    union {
        CodText field;
        ZoronPathIndices inds;
        ZoronPathFunc func;
    };
    struct StZoronPathExpr* next;
} ZoronPathExpr;

typedef enum EnZoronPathQueryWrap {
    ZORON_PATH_WITHOUT_WRAPPER = 0,
    ZORON_PATH_WITH_WRAPPER = 1,
} ZoronPathQueryWrap;

typedef struct StZoronPathQueryContext {
    ZoronPathQueryWrap wrap;
} ZoronPathQueryContext;

/* A node with a value (zoron.data.len > 0) is one result; one without is a group of its
 * children. owned: the value's bytes were made by an item function and belong to the node. */
typedef struct StZoronPathResult {
    struct StZoronPathResult* next;
    struct StZoronPathResult* child;
    ZoronLazyValue zoron;
    CodBool owned;
} ZoronPathResult;

/* Parses peText into the chain headed by out; on failure nothing stays allocated and out is an
 * empty root. */
OXI_EXPORT CodResult zoronPathExprInit(CodMemAlloc* alloc, const CodText* peText, ZoronPathExpr* out);
/* Frees every record after the first, the index items after the first of each list, and every
 * owned name. */
OXI_EXPORT void zoronPathExprFree(CodMemAlloc* alloc, ZoronPathExpr* expr);
/* Frees what one record owns, not the record. */
OXI_EXPORT void zoronPathExprFreeNode(CodMemAlloc* alloc, ZoronPathExpr* node);

/* Evaluates expr (null: the root alone) on zoron into result; on failure the caller frees the
 * tree. */
OXI_EXPORT CodResult zoronPathQuery(CodMemAlloc* alloc, const ZoronPathExpr* expr, const ZoronPathQueryContext* ctx,
                                    const Zoron* zoron, ZoronPathResult* result);
OXI_EXPORT CodBool zoronPathResultIsEmpty(const ZoronPathResult* result);
OXI_EXPORT CodBool zoronPathResultIsSingle(const ZoronPathResult* result);
/* The single result (without wrapper) or an array of all results (with wrapper) as a new
 * document on zoronAlloc. */
OXI_EXPORT CodResult zoronPathResultOutputZoron(const ZoronPathResult* result, const ZoronPathQueryContext* ctx,
                                                CodMemAlloc* zoronAlloc, Zoron* zoron);
/* Frees every node below and after result and every owned value; result itself stays. */
OXI_EXPORT void zoronPathResultFree(CodMemAlloc* alloc, ZoronPathResult* result);

COD_EXTERN_C_END

#endif /* OXI_ZORON_PATH_H */
