// The demo application: shows, step by step, what the native host gives the JavaScript code.
"use strict";

function step(text) {
  console.log("[demo] " + text);
}

host.registerApplication("main", function run(props) {
  step("application \"main\" started");
  step("launch options: " + JSON.stringify(props.launchOptions));

  var names = host.moduleNames();
  step(names.length + " native modules registered: " + names.join(", "));

  var alipay = host.module("ExpoAlipay");
  alipay.setAlipayScheme("paymenthost");
  step("return scheme set to \"paymenthost\"");
  alipay.setAppId("2021000000000000");
  step("application id set");
  alipay.setSandboxEnabled(true);
  step("sandbox switch sent (ignored by the payment SDK on this platform)");

  alipay.addListener("onH5PayResult", function (result) {
    step("H5 payment result: " + JSON.stringify(result));
  });
  var intercepted = alipay.payInterceptorWithUrl(
    "https://mclient.example.com/h5pay?order=demo-1&return_url=https%3A%2F%2Fshop.example.com%2Fdone");
  step("H5 payment URL intercepted by the payment SDK: " + intercepted);

  try {
    alipay.setAlipayScheme(42);
  } catch (e) {
    step("a wrong argument is refused: " + e.name + ": " + e.message);
  }

  host.linking.addListener("url", function (event) {
    step("URL opened: " + event.url);
  });

  alipay.isAlipayInstalled().then(function (installed) {
    step("payment application installed: " + installed);
    step("paying order demo-2 (the payment application opens and returns)");
    return alipay.pay("app_id=2021000000000000&biz_content=%7B%22out_trade_no%22%3A%22demo-2%22%7D");
  }).then(function (result) {
    step("payment result: status " + result.resultStatus + ", memo \"" + result.memo + "\"");
    return alipay.auth("apiname=com.alipay.account.auth&app_id=2021000000000000&scope=kuaijie");
  }).then(function (result) {
    step("authorization result: status " + result.resultStatus + ", auth code " + result.authCode);
    return alipay.pay("app_id=2021000000000000&biz_content=%7B%22out_trade_no%22%3A%22demo-3%22%7D");
  }).then(function (result) {
    step("unexpected payment result: " + JSON.stringify(result));
  }, function (error) {
    step("payment refused: " + error.code + " " + error.message);
  });
});
