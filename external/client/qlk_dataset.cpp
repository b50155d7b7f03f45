/*
 * qlk_dataset.cpp
 *    The database-link data-set pool of the environment: nothing to build until the link client
 *    fills it in.
 */
#include "qxt_env_internal.h"

CodResult qlkCreateDataSetPool(QxtEnv* env)
{
    env->dataSetPool.items = NULL;
    env->dataSetPool.count = 0;
    return 0;
}

void qlkDestroyDataSetPool(QxtEnv* env)
{
    env->dataSetPool.items = NULL;
    env->dataSetPool.count = 0;
}
