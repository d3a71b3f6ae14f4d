// Each program's window unit: caption, selector entries, about text and the
// engine its START is bound to.
#include <gtest/gtest.h>

#include <string>

#include "agm/driver.h"
#include "apps/noxel/noxel_p.h"
#include "apps/noxel2m/noxelagm_p1.h"
#include "arctan/combine.h"

namespace {

TEST(Profiles, PerProgramDifferences) {
  struct Case {
    const window::FormProfile& profile;
    const char* caption;
    std::vector<std::string> entries;
    const char* aboutStart;
    run::RunHandler run;
  } cases[] = {
      {noxel::Profile(), "Noxel", {"１万桁", "３万桁", "１０万桁", "３０万桁", "１００万桁"}, "Noxel  Ver.1.10",
       &arctan::Button1Click},
      {noxel2m::Profile(), "Noxel-2M", {"１３万桁", "２６万桁", "５２万桁", "１０４万桁", "２０９万桁"},
       "Noxel-2M  Ver.1.10", &agm::Button1Click},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(c.profile.caption, c.caption);
    EXPECT_EQ(c.profile.entries, c.entries);
    EXPECT_EQ(c.profile.aboutText.rfind(c.aboutStart, 0), 0u) << c.profile.aboutText;
    // The name is followed by two blanks and the version, then a line end.
    EXPECT_EQ(c.profile.aboutText.substr(std::string(c.aboutStart).size(), 1), "\n");
    EXPECT_EQ(c.profile.run, c.run);
  }
}

}  // namespace
