// The update package: what goes onto the instrument, in processing order.
//
// The build reads the rows of this table to decide which package files it
// assembles into the program (cmake/package_files.cmake), so keep each row on
// one line in the form Row(TYPE, id, "name"): the file carrying a row is
// named after the row's name without its drive prefix.
#include <cstddef>

#include "package/manifest.h"

namespace {

// A row as the table holds it before loading: version 0, nothing located.
template <std::size_t N>
constexpr PackageEntry Row(int32_t type, uint16_t resourceId, const char (&name)[N]) {
    static_assert(N <= kPackageNameSize, "package names fit in 31 characters");
    PackageEntry row{};
    row.type = type;
    row.resourceId = resourceId;
    for (std::size_t i = 0; i < N; ++i) row.name[i] = name[i];
    return row;
}

}  // namespace

PackageEntry PackageManifest[kPackageRows + 1] = {
    Row(ITEM_FIRMWARE, 102, "application.mot"),
    // Measurement modules: each begins with its own 4-byte version.
    Row(ITEM_VERSIONED, 104, "a:source.sqsa"),
    Row(ITEM_VERSIONED, 105, "a:slm.sqsa"),
    Row(ITEM_VERSIONED, 127, "a:cso_ctb.sqsa"),
    Row(ITEM_VERSIONED, 107, "a:rsvp.sqsa"),
    Row(ITEM_VERSIONED, 108, "a:ssr.sqsa"),
    Row(ITEM_VERSIONED, 109, "a:spect_adv.sqsa"),
    Row(ITEM_VERSIONED, 106, "a:qam_sq.sqsa"),
    Row(ITEM_VERSIONED, 130, "a:BcmCtrl.sqsa"),
    Row(ITEM_VERSIONED, 110, "a:perphstat.sqsa"),
    Row(ITEM_VERSIONED, 111, "a:rftest2.sqsa"),
    Row(ITEM_VERSIONED, 131, "a:cmequp.sqsa"),
    Row(ITEM_VERSIONED, 132, "a:vits.sqsa"),
    Row(ITEM_VERSIONED, 133, "a:traffic.sqsa"),
    Row(ITEM_VERSIONED, 134, "a:fdr.sqsa"),
    Row(ITEM_VERSIONED, 135, "a:rsa.sqsa"),
    // Calibration tables, reference texts and the default plan are only
    // supplied when the instrument has none, so its own copy is never
    // overwritten.
    Row(ITEM_IF_ABSENT, 136, "a:sw1x4.cal"),
    Row(ITEM_IF_ABSENT, 138, "a:lpflna.cal"),
    Row(ITEM_IF_ABSENT, 112, "b:drop_loss.txt"),
    Row(ITEM_IF_ABSENT, 113, "b:cable_loss.txt"),
    Row(ITEM_IF_ABSENT, 129, "b:mer_ber.txt"),
    Row(ITEM_IF_ABSENT, 115, "b:default.plan"),
    // Channel plans and plan bases carry no version; a different size is
    // the sign of a changed file.
    Row(ITEM_IF_SIZE_DIFFERS, 114, "b:zor_test.plan"),
    Row(ITEM_IF_SIZE_DIFFERS, 116, "b:pol_pal.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 117, "b:hrc.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 118, "b:irc.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 119, "b:jpn_ntsc.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 120, "b:ncta.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 121, "b:pal_bg_bh.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 122, "b:pal_d_k.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 123, "b:pal_i.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 124, "b:bel_pal.base"),
    Row(ITEM_IF_SIZE_DIFFERS, 128, "b:t_ch.base"),
    // The instrument's built-in web page, its language file and presets.
    Row(ITEM_IF_ABSENT, 125, "b:index.html"),
    Row(ITEM_IF_ABSENT, 126, "b:vovozada.jpg"),
    Row(ITEM_IF_ABSENT, 137, "b:spanish.lang"),
    Row(ITEM_IF_ABSENT, 139, "b:ret1.pres"),
    Row(ITEM_IF_ABSENT, 140, "b:ret2.pres"),
    Row(ITEM_IF_ABSENT, 141, "b:ret3.pres"),
    Row(ITEM_END, 0, "N/A"),
};
