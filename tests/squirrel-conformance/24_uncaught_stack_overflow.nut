// Unbounded recursion that nothing catches still reaches the error handler's report.
// expect-exit: 1
// expect-stderr: AN ERROR HAS OCCURRED [stack overflow]
// expect-stderr: *FUNCTION [deep()] 24_uncaught_stack_overflow.nut line [7]
print("start\n");
function deep(n) {
    return 1 + deep(n + 1);
}
deep(0);
print("not reached\n");
