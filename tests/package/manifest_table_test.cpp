// The manifest against the table of the instrument's package, typed in here
// row by row: a wrong type, resource id, name or order fails a row.
#include <gtest/gtest.h>

#include <string>

#include "package/manifest.h"

namespace {

// One row as the test expects it; type is a plain number, so a change to the numbering of the item
// types also fails the test.
struct ExpectedRow {
    int type;
    uint16_t resourceId;
    const char* name;
};

// kPackageRows rows in processing order, then the terminator with type -1, id 0 and name N/A. The
// firmware image comes first with type 0, and the fifteen .sqsa modules have type 1.
const ExpectedRow kExpected[kPackageRows + 1] = {
    {0, 102, "application.mot"},   {1, 104, "a:source.sqsa"},    {1, 105, "a:slm.sqsa"},
    {1, 127, "a:cso_ctb.sqsa"},    {1, 107, "a:rsvp.sqsa"},      {1, 108, "a:ssr.sqsa"},
    {1, 109, "a:spect_adv.sqsa"},  {1, 106, "a:qam_sq.sqsa"},    {1, 130, "a:BcmCtrl.sqsa"},
    {1, 110, "a:perphstat.sqsa"},  {1, 111, "a:rftest2.sqsa"},   {1, 131, "a:cmequp.sqsa"},
    {1, 132, "a:vits.sqsa"},       {1, 133, "a:traffic.sqsa"},   {1, 134, "a:fdr.sqsa"},
    {1, 135, "a:rsa.sqsa"},        {3, 136, "a:sw1x4.cal"},      {3, 138, "a:lpflna.cal"},
    {3, 112, "b:drop_loss.txt"},   {3, 113, "b:cable_loss.txt"}, {3, 129, "b:mer_ber.txt"},
    {3, 115, "b:default.plan"},    {4, 114, "b:zor_test.plan"},  {4, 116, "b:pol_pal.base"},
    {4, 117, "b:hrc.base"},        {4, 118, "b:irc.base"},       {4, 119, "b:jpn_ntsc.base"},
    {4, 120, "b:ncta.base"},       {4, 121, "b:pal_bg_bh.base"}, {4, 122, "b:pal_d_k.base"},
    {4, 123, "b:pal_i.base"},      {4, 124, "b:bel_pal.base"},   {4, 128, "b:t_ch.base"},
    {3, 125, "b:index.html"},      {3, 126, "b:vovozada.jpg"},   {3, 137, "b:spanish.lang"},
    {3, 139, "b:ret1.pres"},       {3, 140, "b:ret2.pres"},      {3, 141, "b:ret3.pres"},
    {-1, 0, "N/A"},
};

TEST(Manifest, RowsHoldTheirTypeIdAndNameInProcessingOrder) {
    // The bound is inclusive, so the terminator row is compared as well.
    for (int i = 0; i <= kPackageRows; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const PackageEntry& row = PackageManifest[i];
        EXPECT_EQ(row.type, kExpected[i].type);
        EXPECT_EQ(row.resourceId, kExpected[i].resourceId);
        // Compares the text of the names, not their addresses.
        EXPECT_STREQ(row.name, kExpected[i].name);
    }
}

}  // namespace
