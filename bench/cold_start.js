// The cold-start bundle: registers "main", whose run leaves nothing behind, so the run ends at once.
host.registerApplication("main", function (props) {
  globalThis.launchOptions = props.launchOptions;
});
