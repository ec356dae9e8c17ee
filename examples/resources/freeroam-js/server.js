// Free roam, JavaScript edition: players spawn at a spawn point of their game, respawn
// after dying, and can call up vehicles with chat commands.

// Per game: where players spawn (position, heading in radians) and the range of vehicle
// model ids (GTA IV names its models by hash, so any number goes there). Edit the spawn
// points to move players elsewhere.
const games = {
	[GAME_GTA_III]: { name: "GTA III",     spawn: new Vec3(811.875, -939.9375, 35.75), heading: 0, vehicles: [90, 150] },
	[GAME_GTA_VC]:  { name: "Vice City",   spawn: new Vec3(228.0, -1277.0, 12.0),      heading: 0, vehicles: [130, 236] },
	[GAME_GTA_SA]:  { name: "San Andreas", spawn: new Vec3(2495.3, -1687.4, 13.5),     heading: 0, vehicles: [400, 611] },
	[GAME_GTA_IV]:  { name: "GTA IV",      spawn: new Vec3(894.0, -499.0, 15.0),       heading: 0 },
};
const game = games[server.game];
if (!game)
	throw new Error("free roam knows GTA III, Vice City, San Andreas and IV");

const RESPAWN_DELAY = 3000;          // milliseconds between death and respawn
const WEATHER_INTERVAL = 10 * 60000; // a weather change every ten minutes

const respawnTimers = new Map(); // client index -> pending respawn timer
const vehicles = new Map();      // client index -> the vehicle that client called up

function spawn(client) {
	respawnTimers.delete(client.index);
	spawnPlayer(client, game.spawn, game.heading);
	// Client data stays for the whole visit; element data goes with the player element
	// and, being synced, reaches every game client that has that player.
	const spawns = (client.getData("spawns") ?? 0) + 1;
	client.setData("spawns", spawns);
	client.player.setData("spawns", spawns);
}

addEventHandler("OnPlayerJoined", (event, client) => {
	messageClient(`Welcome to free roam on ${game.name}, ${client.name}! Type /help for commands.`, client, COLOUR_YELLOW);
	messageAllExcept(`${client.name} joined the server.`, client, COLOUR_SKYBLUE);
	spawn(client);
});

addEventHandler("OnPlayerQuit", (event, client, reason) => {
	if (respawnTimers.has(client.index)) {
		clearTimeout(respawnTimers.get(client.index));
		respawnTimers.delete(client.index);
	}
	if (vehicles.has(client.index)) {
		destroyElement(vehicles.get(client.index));
		vehicles.delete(client.index);
	}
	message(`${client.name} left the server.`, COLOUR_SKYBLUE);
});

// A dead player comes back at the spawn point after a short wait.
addEventHandler("OnPedWasted", (event, ped, killer) => {
	const client = getClientFromPlayerElement(ped);
	if (client && !respawnTimers.has(client.index))
		respawnTimers.set(client.index, setTimeout(spawn, RESPAWN_DELAY, client));
});

// Command handlers get the command name, the rest of the line and the client who typed it
// (null when typed at the server console).
addCommandHandler("veh", (command, text, client) => {
	if (!client || !client.player)
		return;
	const model = text.trim() === "" ? NaN : Number(text);
	if (!Number.isInteger(model)) {
		messageClient("Usage: /veh <model id>", client, COLOUR_ORANGE);
		return;
	}
	if (game.vehicles && (model < game.vehicles[0] || model > game.vehicles[1])) {
		messageClient(`Vehicle models go from ${game.vehicles[0]} to ${game.vehicles[1]}.`, client, COLOUR_ORANGE);
		return;
	}
	// One vehicle per player: the last one goes when a new one comes.
	if (vehicles.has(client.index))
		destroyElement(vehicles.get(client.index));
	const position = client.player.position;
	vehicles.set(client.index, gta.createVehicle(model, new Vec3(position.x + 3, position.y, position.z)));
	messageClient(`Here is your vehicle (model ${model}).`, client, COLOUR_LIME);
});

addCommandHandler("pos", (command, text, client) => {
	if (!client || !client.player)
		return;
	const p = client.player.position;
	messageClient(`Position: ${p.x.toFixed(2)}, ${p.y.toFixed(2)}, ${p.z.toFixed(2)}`, client, COLOUR_WHITE);
});

addCommandHandler("help", (command, text, client) => {
	if (client)
		messageClient("Commands: /veh <model id>, /pos, /help", client, COLOUR_WHITE);
});

// The client script says hello once it runs; only then can it hear network events.
addNetworkHandler("freeroam.ready", (client, clientVersion) => {
	console.log(`${client.name}'s free-roam client script is running (${clientVersion})`);
	triggerNetworkEvent("freeroam.welcome", client, game.name, client.getData("spawns") ?? 0);
});

// Something to look at: the weather moves on every few minutes (weathers 0 to 3 exist in
// every game).
let weather = 0;
setInterval(() => {
	weather = (weather + 1) % 4;
	gta.forceWeather(weather);
}, WEATHER_INTERVAL);

console.log(`Free roam (JavaScript) started for ${game.name}`);
