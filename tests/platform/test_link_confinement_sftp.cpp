// The SFTP service's confinement check against links in the receive folder.

#include "link_fixture.h"

#include "sftp/sftp_path.h"

#include <string>

TEST_F(LinkFolder, SftpMapClientPathRefusesLinksThatLeadOut) {
    for (const auto& c : link_cases) {
        EXPECT_EQ(orvalis::sftp::map_client_path(typed_root(), std::string("/") + c.path).has_value(), c.inside)
            << c.path;
    }
    for (const auto& c : deep_link_cases) {
        EXPECT_EQ(orvalis::sftp::map_client_path(typed_root(), std::string("/") + c.path).has_value(),
                  c.inside && !long_names_unresolvable())
            << c.path;
    }
    for (const char* path : unresolvable_paths) {
        EXPECT_FALSE(orvalis::sftp::map_client_path(typed_root(), std::string("/") + path).has_value()) << path;
    }
    for (const auto& c : dangling_link_cases) {
        EXPECT_EQ(orvalis::sftp::map_client_path(typed_root(), std::string("/") + c.path).has_value(),
                  c.inside || links_to_nothing_hidden())
            << c.path;
    }
}
