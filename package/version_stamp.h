#pragma once
// 0 when the record was current or has been written, -1 on failure.
int StampPackageVersion();
