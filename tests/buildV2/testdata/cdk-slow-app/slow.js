// An app that never ends its synthesis: it writes its own process ID and
// its parent's into app.pids, then waits.
require('fs').writeFileSync('app.pids', `${process.pid} ${process.ppid}\n`);
setInterval(() => {}, 1000);
