exports.hello = async () => 'hello';
