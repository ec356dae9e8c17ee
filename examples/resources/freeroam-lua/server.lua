-- Free roam, Lua edition: players spawn at a spawn point of their game, respawn after
-- dying, and can call up vehicles with chat commands.

-- Per game: where players spawn (position, heading in radians) and the range of vehicle
-- model ids (GTA IV names its models by hash, so any number goes there). Edit the spawn
-- points to move players elsewhere.
local games = {
	[GAME_GTA_III] = { name = "GTA III",     spawn = Vec3(811.875, -939.9375, 35.75), heading = 0, vehicles = {90, 150} },
	[GAME_GTA_VC]  = { name = "Vice City",   spawn = Vec3(228.0, -1277.0, 12.0),      heading = 0, vehicles = {130, 236} },
	[GAME_GTA_SA]  = { name = "San Andreas", spawn = Vec3(2495.3, -1687.4, 13.5),     heading = 0, vehicles = {400, 611} },
	[GAME_GTA_IV]  = { name = "GTA IV",      spawn = Vec3(894.0, -499.0, 15.0),       heading = 0 },
}
local game = assert(games[server.game], "free roam knows GTA III, Vice City, San Andreas and IV")

local RESPAWN_DELAY = 3000          -- milliseconds between death and respawn
local WEATHER_INTERVAL = 10 * 60000 -- a weather change every ten minutes

local respawnTimers = {}  -- client index -> pending respawn timer
local vehicles = {}       -- client index -> the vehicle that client called up

local function spawn(client)
	respawnTimers[client.index] = nil
	spawnPlayer(client, game.spawn, game.heading)
	-- Client data stays for the whole visit; element data goes with the player element
	-- and, being synced, reaches every game client that has that player.
	local spawns = (client:getData("spawns") or 0) + 1
	client:setData("spawns", spawns)
	client.player:setData("spawns", spawns)
end

addEventHandler("OnPlayerJoined", function(event, client)
	messageClient("Welcome to free roam on " .. game.name .. ", " .. client.name .. "! Type /help for commands.", client, COLOUR_YELLOW)
	messageAllExcept(client.name .. " joined the server.", client, COLOUR_SKYBLUE)
	spawn(client)
end)

addEventHandler("OnPlayerQuit", function(event, client, reason)
	if respawnTimers[client.index] then
		clearTimeout(respawnTimers[client.index])
		respawnTimers[client.index] = nil
	end
	if vehicles[client.index] then
		destroyElement(vehicles[client.index])
		vehicles[client.index] = nil
	end
	message(client.name .. " left the server.", COLOUR_SKYBLUE)
end)

-- A dead player comes back at the spawn point after a short wait.
addEventHandler("OnPedWasted", function(event, ped, killer)
	local client = getClientFromPlayerElement(ped)
	if client and not respawnTimers[client.index] then
		respawnTimers[client.index] = setTimeout(spawn, RESPAWN_DELAY, client)
	end
end)

-- Command handlers get the command name, the rest of the line and the client who typed it
-- (nil when typed at the server console).
addCommandHandler("veh", function(command, text, client)
	if not client or not client.player then
		return
	end
	local model = tonumber(text)
	if not model or math.type(model) ~= "integer" then
		messageClient("Usage: /veh <model id>", client, COLOUR_ORANGE)
		return
	end
	if game.vehicles and (model < game.vehicles[1] or model > game.vehicles[2]) then
		messageClient("Vehicle models go from " .. game.vehicles[1] .. " to " .. game.vehicles[2] .. ".", client, COLOUR_ORANGE)
		return
	end
	-- One vehicle per player: the last one goes when a new one comes.
	if vehicles[client.index] then
		destroyElement(vehicles[client.index])
	end
	local position = client.player.position
	vehicles[client.index] = gta.createVehicle(model, Vec3(position.x + 3, position.y, position.z))
	messageClient("Here is your vehicle (model " .. model .. ").", client, COLOUR_LIME)
end)

addCommandHandler("pos", function(command, text, client)
	if not client or not client.player then
		return
	end
	local p = client.player.position
	messageClient(string.format("Position: %.2f, %.2f, %.2f", p.x, p.y, p.z), client, COLOUR_WHITE)
end)

addCommandHandler("help", function(command, text, client)
	if client then
		messageClient("Commands: /veh <model id>, /pos, /help", client, COLOUR_WHITE)
	end
end)

-- The client script says hello once it runs; only then can it hear network events.
addNetworkHandler("freeroam.ready", function(client, clientVersion)
	print(client.name .. "'s free-roam client script is running (" .. tostring(clientVersion) .. ")")
	triggerNetworkEvent("freeroam.welcome", client, game.name, client:getData("spawns") or 0)
end)

-- Something to look at: the weather moves on every few minutes (weathers 0 to 3 exist in
-- every game).
local weather = 0
setInterval(function()
	weather = (weather + 1) % 4
	gta.forceWeather(weather)
end, WEATHER_INTERVAL)

print("Free roam (Lua) started for " .. game.name)
