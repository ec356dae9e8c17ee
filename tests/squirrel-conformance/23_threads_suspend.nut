// Threads: wakeupthrow without propagation, suspend values, states, stack infos.
function println(s) { print(s + "\n"); }
function err(f) { try { return f(); } catch (e) { return "ERROR: " + e; } }

// wakeupthrow(e, false): the thread ends with the error, the caller goes on
local th = newthread(function() { ::suspend(1); return 2; });
println(th.call());
println(th.wakeupthrow("boom", false) + " " + th.getstatus());
local th2 = newthread(function() { ::suspend(1); return 2; });
th2.call();
println(err(@() th2.wakeupthrow("boom")) + " " + th2.getstatus());
local th3 = newthread(function() { try { ::suspend(1); } catch (e) { return "caught " + e; } });
th3.call();
println(th3.wakeupthrow("x", false) + " " + th3.getstatus());
println(err(@() newthread(@() 1).wakeupthrow("x", false)));

// suspend() without a value hands the receiver of the call to the caller
local root = newthread(function() { ::suspend(); }).call();
println((root == getroottable()) + " " + typeof root);
local obj = { suspendMe = function() { return suspend(); } };
local th4 = newthread(function(o) { o.suspendMe(); return "end"; });
println(th4.call(obj) == obj);
println(newthread(function() { ::suspend(7); }).call());

// suspending is not possible from inside a native call or a metamethod
local th5 = newthread(function() { [3, 1].sort(function(a, b) { ::suspend(); return a <=> b; }); });
println(err(@() th5.call()));
class Meta { function _get(k) { ::suspend(); return 1; } }
local th6 = newthread(function() { return Meta().x; });
println(err(@() th6.call()));

// stack infos: anonymous functions are "unknown", negative levels still give a table
(function() { println(getstackinfos(1).func + " " + getstackinfos(2).func); })();
println(typeof getstackinfos(-1) + " " + getstackinfos(100));

// a thread that is suspended or running cannot be called; a running one cannot be woken
local busy = newthread(function() { ::suspend(1); return 2; });
busy.call();
println(err(@() busy.call()) + " / " + busy.getstatus() + " / " + busy.wakeup());
local me = null;
me = newthread(function() { return err(@() me.call()) + " / " + err(@() me.wakeup()); });
println(me.call());
