#pragma once
inline constexpr int kDescriptionSize = 128;
// 0 when every row was handled, -1 on the first failure.
int UpdatePackage();
