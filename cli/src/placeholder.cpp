// The session operations are added module by module.
namespace tamsel::ops {}
