// Operator results and error texts.
function println(s) { print(s + "\n"); }
function err(f) { try { return f(); } catch (e) { return "ERROR: " + e; } }

// increments and decrements both add, so errors name `+`
local n = null;
println(err(@() n++) + " / " + err(@() n--) + " / " + err(@() --n) + " / " + err(@() n -= 1));
local t = { x = null };
println(err(@() t.x--) + " / " + err(@() --t.x) + " / " + err(@() t.x -= 1));
local s = "s";
s--;
println(s);
local i = 5;
i--; --i;
println(i);

// instanceof names the class operand first
class K {}
println(err(@() 1 instanceof 1) + " / " + err(@() 1 instanceof {}) + " / " + err(@() K() instanceof []));

// new slots on values that have none
local num = 5;
println(err(@() num.zz <- 1) + " / " + err(@() "s".zz <- 1) + " / " + err(@() true.zz <- 1) + " / " + err(@() [].zz <- 1));

// `in` on arrays truncates float indexes like indexing does
println((1.5 in [1, 2]) + " " + (0.0 in [1]) + " " + (2.0 in [1, 2]) + " " + (-0.5 in [1]) + " " + (1.9 in "ab"));

// NaN compares equal to itself with <=> (same bits)
local nan = 0.0 / 0;
println((nan <=> nan) + " " + (nan <=> 1) + " " + (1.5 <=> 1.5) + " " + (nan == nan));
