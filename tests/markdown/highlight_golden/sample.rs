use std::collections::HashMap;
/// Doc comment
#[derive(Debug, Clone)]
pub struct Cache<'a, T: Clone> { items: HashMap<&'a str, T> }
impl<'a, T: Clone> Cache<'a, T> {
    pub fn get(&self, key: &str) -> Option<T> {
        let r#type = b'x';
        match self.items.get(key) { Some(v) => Some(v.clone()), None => { println!("miss {key}"); None } }
    }
}
fn main() { let s = r#"raw "string""#; let n: u64 = 1_000 as u64; }
