// The platform layers are added module by module.
namespace tamsel::platform {}
