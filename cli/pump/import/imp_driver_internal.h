/*
 * imp_driver_internal.h
 *    The import's checks of its parameters, made before it connects: a refused combination never
 *    reaches the server.
 */
#ifndef IMP_DRIVER_INTERNAL_H
#define IMP_DRIVER_INTERNAL_H

#include "pump/pump_internal.h"

COD_EXTERN_C_BEGIN

/* 8025 or 8032 for a missing FILE or a combination of modes and options that contradict. */
QacResult impCheckParams(const QacPump* pump);
/* TRUNCATE implies IGNORE: the rows go into the tables that already exist. */
void adjustImpParams(QacPump* pump);

COD_EXTERN_C_END

#endif /* IMP_DRIVER_INTERNAL_H */
