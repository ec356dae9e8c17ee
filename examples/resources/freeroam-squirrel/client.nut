// Free roam, Squirrel edition: the part that runs in each player's game.

// The file announced in meta.xml has been downloaded before this script runs.
local motd = loadTextFile("files/motd.txt");
if (motd != null)
	message(motd, COLOUR_YELLOW);

// The server answers our hello with the game's name and how often we have spawned.
addNetworkHandler("freeroam.welcome", function(gameName, spawns) {
	message("Free roam on " + gameName + " (spawn number " + spawns + ")", COLOUR_LIME);
});

// Tell the server this script runs, so it can send us network events.
triggerNetworkEvent("freeroam.ready", "1.0");
