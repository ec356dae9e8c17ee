-- Spawns each joining client on a 12-wide grid, 3 units apart, so that 127 players stand
-- well within the stream-in distance (100) of each other even while they walk.
local ORIGIN_X, ORIGIN_Y, ORIGIN_Z = 10, 20, 3
local SPACING, COLUMNS = 3, 12
local MODEL = 7

addEventHandler("OnPlayerJoined", function(event, client)
	local slot = client.index
	local x = ORIGIN_X + (slot % COLUMNS) * SPACING
	local y = ORIGIN_Y + math.floor(slot / COLUMNS) * SPACING
	spawnPlayer(client, Vec3(x, y, ORIGIN_Z), 0, MODEL)
end)

-- Frame intervals, from the delta each frame reports; summed up every 5 seconds.
local REPORT_SECONDS = 5
local intervals, elapsed = {}, 0

local function percentile(sorted, p)
	local rank = math.max(1, math.ceil(p / 100 * #sorted))
	return sorted[rank]
end

addEventHandler("OnProcess", function(event, delta)
	intervals[#intervals + 1] = delta
	elapsed = elapsed + delta
	if elapsed < REPORT_SECONDS then
		return
	end
	table.sort(intervals)
	print(string.format("loadspawn frames: %d in %.2f s, interval median %.3f ms, p99 %.3f ms, max %.3f ms",
		#intervals, elapsed, percentile(intervals, 50) * 1000, percentile(intervals, 99) * 1000,
		intervals[#intervals] * 1000))
	intervals, elapsed = {}, 0
end)
