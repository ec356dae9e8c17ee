// Free roam, Squirrel edition: players spawn at a spawn point of their game, respawn after
// dying, and can call up vehicles with chat commands.

// Per game: where players spawn (position, heading in radians) and the range of vehicle
// model ids (GTA IV names its models by hash, so any number goes there). Edit the spawn
// points to move players elsewhere.
local games = {
	[GAME_GTA_III] = { name = "GTA III",     spawn = Vec3(811.875, -939.9375, 35.75), heading = 0.0, vehicles = [90, 150] },
	[GAME_GTA_VC]  = { name = "Vice City",   spawn = Vec3(228.0, -1277.0, 12.0),      heading = 0.0, vehicles = [130, 236] },
	[GAME_GTA_SA]  = { name = "San Andreas", spawn = Vec3(2495.3, -1687.4, 13.5),     heading = 0.0, vehicles = [400, 611] },
	[GAME_GTA_IV]  = { name = "GTA IV",      spawn = Vec3(894.0, -499.0, 15.0),       heading = 0.0, vehicles = null },
};
if (!(server.game in games))
	throw "free roam knows GTA III, Vice City, San Andreas and IV";
local game = games[server.game];

const RESPAWN_DELAY = 3000;          // milliseconds between death and respawn
const WEATHER_INTERVAL = 600000;     // a weather change every ten minutes

local respawnTimers = {}; // client index -> pending respawn timer
local vehicles = {};      // client index -> the vehicle that client called up
local wholeNumber = regexp(@"-?\d+");

local function spawn(client) {
	if (client.index in respawnTimers)
		delete respawnTimers[client.index];
	spawnPlayer(client, game.spawn, game.heading);
	// Client data stays for the whole visit; element data goes with the player element
	// and, being synced, reaches every game client that has that player.
	local spawns = client.getData("spawns");
	spawns = (spawns == null ? 0 : spawns) + 1;
	client.setData("spawns", spawns);
	client.player.setData("spawns", spawns);
}

addEventHandler("OnPlayerJoined", function(event, client) {
	messageClient("Welcome to free roam on " + game.name + ", " + client.name + "! Type /help for commands.", client, COLOUR_YELLOW);
	messageAllExcept(client.name + " joined the server.", client, COLOUR_SKYBLUE);
	spawn(client);
});

addEventHandler("OnPlayerQuit", function(event, client, reason) {
	if (client.index in respawnTimers) {
		clearTimeout(respawnTimers[client.index]);
		delete respawnTimers[client.index];
	}
	if (client.index in vehicles) {
		destroyElement(vehicles[client.index]);
		delete vehicles[client.index];
	}
	message(client.name + " left the server.", COLOUR_SKYBLUE);
});

// A dead player comes back at the spawn point after a short wait.
// Squirrel functions take exactly the arguments they name: this event has five after the
// event object (the ped, its killer, two values of the game and the reporting client).
addEventHandler("OnPedWasted", function(event, ped, killer, a, b, reporter) {
	local client = getClientFromPlayerElement(ped);
	if (client != null && !(client.index in respawnTimers))
		respawnTimers[client.index] <- setTimeout(spawn, RESPAWN_DELAY, client);
});

// Command handlers get the command name, the rest of the line and the client who typed it
// (null when typed at the server console).
addCommandHandler("veh", function(command, text, client) {
	if (client == null || client.player == null)
		return;
	if (!wholeNumber.match(text)) {
		messageClient("Usage: /veh <model id>", client, COLOUR_ORANGE);
		return;
	}
	local model = text.tointeger();
	local range = game.vehicles;
	if (range != null && (model < range[0] || model > range[1])) {
		messageClient("Vehicle models go from " + range[0] + " to " + range[1] + ".", client, COLOUR_ORANGE);
		return;
	}
	// One vehicle per player: the last one goes when a new one comes.
	if (client.index in vehicles)
		destroyElement(vehicles[client.index]);
	local position = client.player.position;
	vehicles[client.index] <- gta.createVehicle(model, Vec3(position.x + 3, position.y, position.z));
	messageClient("Here is your vehicle (model " + model + ").", client, COLOUR_LIME);
});

addCommandHandler("pos", function(command, text, client) {
	if (client == null || client.player == null)
		return;
	local p = client.player.position;
	messageClient(format("Position: %.2f, %.2f, %.2f", p.x, p.y, p.z), client, COLOUR_WHITE);
});

addCommandHandler("help", function(command, text, client) {
	if (client != null)
		messageClient("Commands: /veh <model id>, /pos, /help", client, COLOUR_WHITE);
});

// The client script says hello once it runs; only then can it hear network events.
addNetworkHandler("freeroam.ready", function(client, clientVersion) {
	print(client.name + "'s free-roam client script is running (" + clientVersion + ")");
	local spawns = client.getData("spawns");
	triggerNetworkEvent("freeroam.welcome", client, game.name, spawns == null ? 0 : spawns);
});

// Something to look at: the weather moves on every few minutes (weathers 0 to 3 exist in
// every game).
local weather = 0;
setInterval(function() {
	weather = (weather + 1) % 4;
	gta.forceWeather(weather);
}, WEATHER_INTERVAL);

print("Free roam (Squirrel) started for " + game.name);
