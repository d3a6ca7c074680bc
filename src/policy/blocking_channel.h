#pragma once
// The two ways distractions are blocked on this computer: websites (through the browser
// extensions) and applications (through shields). Each is switched on, paused and gated on its own.

#include <array>
#include <optional>
#include <string_view>

namespace qm {

enum class BlockingChannel { websites, apps };

// Websites first, then apps: the order in which the channels are restored and listed.
const std::array<BlockingChannel, 2>& allBlockingChannels();
// "websites", "apps"; the text also ends the user-default key of the channel's pause.
std::string_view toString(BlockingChannel channel);
std::optional<BlockingChannel> blockingChannelFromString(std::string_view text);

}  // namespace qm
