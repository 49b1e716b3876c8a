// The watcher's library is added module by module.
namespace tamsel::daemon {}
