/*
 * Holds the program's one stitch-thread record and resets it to zero.
 */
#include "app/manager/stitch_thread_block.h"

namespace {

StitchThreadBlock g_block{};

}  // namespace

StitchThreadBlock* GetStitchThreadBlock()
{
    return &g_block;
}

void ClearStitchThreadBlock()
{
    g_block = StitchThreadBlock{};
}
