#pragma once
// /L: what the instrument holds against the package, row by row, with the
// verdict an update would reach, using read requests only. Returns the exit
// code: 0 when every row could be read and the update would not be
// refused, 1 otherwise.
int RunListing();
