// The status text from the four flags, the charge and the low limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ups_service/status_text.h"

namespace nuvra {
namespace {

// Builds only the four flag keys, each as the exact text "true" or "false"; callers add
// battery.charge and battery.charge.low themselves, so each test decides whether those keys exist
// at all.
VariablesMap flags(bool ac, bool chg, bool dis, bool good) {
    auto t = [](bool b) { return b ? "true" : "false"; };
    return {{"ups.ac_present", t(ac)}, {"ups.charging", t(chg)}, {"ups.discharging", t(dis)}, {"ups.good", t(good)}};
}

// Walks all 16 flag combinations. With ups.good false the result is "Fault" in every case but one:
// no AC, not charging and discharging gives "On Battery Critical". With ups.good true, only AC
// alone, AC with charging and discharging alone get their own texts, and the other five
// combinations read "Connected".
TEST(StatusText, EveryFlagCombination) {
    struct Case {
        bool ac, chg, dis, good;
        const char* text;  // with charge 50 and low 20
    };
    const Case cases[] = {
        {true, false, false, true, "Online Standby"},
        {true, false, false, false, "Fault"},
        {true, true, false, true, "Online Charging"},
        {true, true, false, false, "Fault"},
        {false, false, true, true, "On Battery"},
        {false, false, true, false, "On Battery Critical"},
        {true, false, true, true, "Connected"},
        {true, false, true, false, "Fault"},
        {true, true, true, true, "Connected"},
        {true, true, true, false, "Fault"},
        {false, true, true, true, "Connected"},
        {false, true, true, false, "Fault"},
        {false, true, false, true, "Connected"},
        {false, true, false, false, "Fault"},
        {false, false, false, true, "Connected"},
        {false, false, false, false, "Fault"},
    };
    // Charge 50 with low 20 sits between the limits: below the 95 needed for "Online", so AC gives
    // "Online Standby", and above the low limit, so discharging gives "On Battery" rather than "On
    // Battery Low".
    for (const Case& c : cases) {
        VariablesMap v = flags(c.ac, c.chg, c.dis, c.good);
        v["battery.charge"] = "50";
        v["battery.charge.low"] = "20";
        // The flags stream as 1 and 0, so a failing case is labelled like 1001 for AC on, not
        // charging, not discharging, good.
        EXPECT_EQ(derive_status_text(v), c.text) << c.ac << c.chg << c.dis << c.good;
    }
}

// On AC, a charge of 95 or more gives "Online" and anything less gives "Online Standby", so 94
// against 95 is the edge. On battery, a charge at or below the low limit is low: 20 with low 20 is
// low, 21 is not. A value is read only as digits, with at most one leading plus and any number of
// leading zeros, within 0 to 255. Anything else, or a missing key, counts as charge 0 or low 20.
TEST(StatusText, ChargeThresholds) {
    struct Case {
        bool ac, dis;
        // std::nullopt leaves the key out of the map entirely, a different case from the listed
        // empty text.
        std::optional<std::string> charge;
        std::optional<std::string> low;
        const char* text;
    };
    const Case cases[] = {
        {true, false, "94", "20", "Online Standby"},
        {true, false, "95", "20", "Online"},
        {true, false, "255", "20", "Online"},
        {true, false, "0", "20", "Online Standby"},
        {true, false, "+95", "20", "Online"},
        {true, false, "0095", "20", "Online"},
        {true, false, "256", "20", "Online Standby"},  // unreadable: 0
        {true, false, std::nullopt, "20", "Online Standby"},
        {false, true, "20", "20", "On Battery Low"},
        {false, true, "21", "20", "On Battery"},
        {false, true, "0", "0", "On Battery Low"},
        {false, true, "1", "0", "On Battery"},
        {false, true, "255", "255", "On Battery Low"},
        {false, true, "21", std::nullopt, "On Battery"},    // low defaults to 20
        {false, true, "20", std::nullopt, "On Battery Low"},
        {false, true, "21", "x", "On Battery"},             // unreadable low: 20
        {false, true, "20", "-1", "On Battery Low"},
        {false, true, "30", "25", "On Battery"},
        {false, true, "25", "25", "On Battery Low"},
        {false, true, "+85", "20", "On Battery"},
        {false, true, "85", "+84", "On Battery"},
        {false, true, "85", "+85", "On Battery Low"},
        {false, true, "256", "0", "On Battery Low"},  // charge unreadable: 0
        {false, true, "-1", "0", "On Battery Low"},
        {false, true, "", "0", "On Battery Low"},
        {false, true, "8.5", "0", "On Battery Low"},
        {false, true, "+", "0", "On Battery Low"},
        {false, true, " 85", "0", "On Battery Low"},
        {false, true, "85 ", "0", "On Battery Low"},
        {false, true, "++85", "0", "On Battery Low"},
        {false, true, "99999999999999999999", "0", "On Battery Low"},
        {false, true, "000000000000000000085", "84", "On Battery"},
        {false, true, std::nullopt, "0", "On Battery Low"},
    };
    for (const Case& c : cases) {
        // Charging is held false and ups.good true, so only ac and dis choose the branch:
        // {true,false} gives the online texts, {false,true} the battery texts.
        VariablesMap v = flags(c.ac, false, c.dis, true);
        if (c.charge) v["battery.charge"] = *c.charge;
        if (c.low) v["battery.charge.low"] = *c.low;
        EXPECT_EQ(derive_status_text(v), c.text)
            << "charge=" << c.charge.value_or("<none>") << " low=" << c.low.value_or("<none>");
    }
}

// Only the exact lowercase "true" counts as set; other letter case, surrounding blanks, "1", "yes"
// and the empty text all read as false.
TEST(StatusText, FlagsMustBeExactlyTrue) {
    for (const char* almost : {"TRUE", "True", "1", "true ", " true", "yes", ""}) {
        VariablesMap v = {{"ups.ac_present", "true"}, {"ups.charging", "false"}, {"ups.discharging", "false"},
                          {"ups.good", almost}, {"battery.charge", "99"}};
        // Without a true ups.good, AC alone gives "Fault".
        EXPECT_EQ(derive_status_text(v), "Fault") << almost;
        v["ups.good"] = "true";
        v["ups.ac_present"] = almost;  // no AC, no discharge: some other combination
        EXPECT_EQ(derive_status_text(v), "Connected") << almost;
    }
}

// A missing flag reads as false, a missing charge as 0 and a missing low limit as 20. So an empty
// map is "Fault", ups.good with discharging is 0 <= 20, that is "On Battery Low", and a charge of
// 21 lifts it to "On Battery".
TEST(StatusText, MissingKeys) {
    EXPECT_EQ(derive_status_text({}), "Fault");
    EXPECT_EQ(derive_status_text({{"ups.good", "true"}}), "Connected");
    EXPECT_EQ(derive_status_text({{"ups.good", "true"}, {"ups.ac_present", "true"}}), "Online Standby");
    EXPECT_EQ(derive_status_text({{"ups.good", "true"}, {"ups.discharging", "true"}}), "On Battery Low");
    EXPECT_EQ(derive_status_text({{"ups.good", "true"}, {"ups.discharging", "true"}, {"battery.charge", "21"}}),
              "On Battery");
}

}  // namespace
}  // namespace nuvra
