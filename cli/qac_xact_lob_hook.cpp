/*
 * qac_xact_lob_hook.cpp
 *    HOOK until the LOB locators land: the changed-LOB walk that commit and rollback call. Without
 *    the LOB code no locator is ever listed, so there is nothing to walk; the LOB code's own
 *    definition replaces this one, and this file goes when it does.
 */
#include "qac_lob_internal.h"

__attribute__((weak)) void qacLobListEndTransaction(QacConnection* conn, CodBool commit)
{
    (void)conn;
    (void)commit;
}
