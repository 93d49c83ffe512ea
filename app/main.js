host.registerApplication("main", function (props) { console.log("main started"); });
