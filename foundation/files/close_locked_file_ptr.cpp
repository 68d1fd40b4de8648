/*
 * Checks both pointer levels, outer first, before close_locked_file frees the record.
 */
#include "foundation/files/close_locked_file_ptr.h"

extern "C" int close_locked_file_ptr(locked_file **record)
{
    if (record == nullptr || *record == nullptr)
        return -1;
    return close_locked_file(*record);
}
